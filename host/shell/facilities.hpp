#pragma once
// The host facilities offered to the pages, registered at start-up in this order:
// URL opener, key-value store, HTTP, credential store.
#include <filesystem>
#include <memory>
#include <string>

#include "facility.hpp"

namespace tw {

// "opener.open_url" {url}, "opener.reveal_item_in_dir" {path}; also the link-click page script.
std::unique_ptr<Facility> make_url_opener();
// "store.<operation>" {store, key?, value?}: named JSON stores kept as files in `data_dir`.
std::unique_ptr<Facility> make_key_value_store(std::filesystem::path data_dir);
// "http.send" {id, method, url, headers, body (base64)}, "http.cancel" {id}.
std::unique_ptr<Facility> make_http_facility(std::string service_host);
// "credentials.set" {name, secret}, "credentials.get" {name}, "credentials.delete" {name}.
std::unique_ptr<Facility> make_credential_store(std::string application_id);

}  // namespace tw
