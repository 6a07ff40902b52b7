#pragma once
// Secrets of this application in the system credential store (Secret Service over D-Bus:
// GNOME Keyring, KWallet), through libsecret's asynchronous calls.
//
// "credentials.set" {name, secret}   answers null
// "credentials.get" {name}           answers the secret, or null when there is none
// "credentials.delete" {name}        answers null (also when there was nothing to delete)
//
// Entries carry the schema named by the application id and the attribute "name". Only the Secret
// Service is ever used: with none running every call fails; there is no file of our own. Secrets
// never appear in a log or an error text.
#include <memory>
#include <string>

#include "runtime/facility.hpp"

namespace tw::linux_desktop {

// The credential store of the application `application_id` (also its schema name).
std::unique_ptr<Facility> make_credential_store(std::string application_id);

}  // namespace tw::linux_desktop
