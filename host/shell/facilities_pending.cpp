// Stand-ins until the facilities land: every call is refused with a clear text.
#include "facilities.hpp"

namespace tw {
namespace {
class Pending final : public Facility {
 public:
  explicit Pending(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  void call(Shell&, const Caller&, const std::string& op, const Json&, Reply reply) override {
    reply(fail(name_ + "." + op + " is not available yet"));
  }

 private:
  std::string name_;
};
}  // namespace

std::unique_ptr<Facility> make_credential_store(std::string) { return std::make_unique<Pending>("credentials"); }
}  // namespace tw
