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
#include <libsecret/secret.h>

#include <string>

#include "facility.hpp"

namespace tw {

class CredentialStore final : public Facility {
 public:
  explicit CredentialStore(std::string application_id);
  ~CredentialStore() override;
  CredentialStore(const CredentialStore&) = delete;
  CredentialStore& operator=(const CredentialStore&) = delete;

  std::string_view name() const override { return "credentials"; }
  void call(Shell& shell, const Caller& caller, const std::string& operation, const Json& args,
            Reply reply) override;

 private:
  std::string application_id_;
  SecretSchema* schema_;
};

}  // namespace tw
