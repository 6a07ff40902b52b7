#include "builder.hpp"

#include <pthread.h>

#include <cstring>

namespace tw {

namespace {

bool parse_number(std::string_view part, unsigned long long& out) {
  if (part.empty() || (part.size() > 1 && part[0] == '0')) return false;
  out = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return false;
    if (out > (~0ULL - 9) / 10) return false;
    out = out * 10 + static_cast<unsigned>(c - '0');
  }
  return true;
}

bool valid_identifiers(std::string_view text, bool numeric_no_leading_zero) {
  if (text.empty()) return false;
  size_t start = 0;
  while (true) {
    size_t end = text.find('.', start);
    auto id = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (id.empty()) return false;
    bool digits = true;
    for (char c : id) {
      bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!alnum) return false;
      digits = digits && c >= '0' && c <= '9';
    }
    if (numeric_no_leading_zero && digits && id.size() > 1 && id[0] == '0') return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
  auto bad = [&] { return fail("not a semantic version: \"" + std::string(text) + "\""); };
  SemVer v;
  std::string_view core = text;
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    if (!valid_identifiers(v.build, false)) return bad();
    core = core.substr(0, plus);
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(core.substr(dash + 1));
    if (!valid_identifiers(v.pre_release, true)) return bad();
    core = core.substr(0, dash);
  }
  auto d1 = core.find('.');
  auto d2 = d1 == std::string_view::npos ? d1 : core.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return bad();
  if (!parse_number(core.substr(0, d1), v.major) || !parse_number(core.substr(d1 + 1, d2 - d1 - 1), v.minor) ||
      !parse_number(core.substr(d2 + 1), v.patch))
    return bad();
  return v;
}

Result<void> finish_context(AppContext& context) {
  if (auto version = SemVer::parse(context.version); !version) return version.error();
  // Only a development build names a development server; its pages then count as ours.
  context.permissions.dev_origin.clear();
  if (!context.dev_server_url.empty()) {
    auto origin = dev_server_origin(context.dev_server_url);
    if (!origin) return origin.error();
    context.permissions.dev_origin = *origin;
  } else if (context.inspector_port != 0) {
    return fail("the inspector is for development builds only");
  }
  return success();
}

Result<AppContext> build_on_thread(const std::function<Result<AppContext>()>& make, const ContextThread& thread) {
  struct Job {
    const std::function<Result<AppContext>()>* make;
    const std::string* name;
    std::optional<Result<AppContext>> context;
  } job{&make, &thread.name, std::nullopt};

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, thread.stack_size);
  pthread_t tid{};
  if (rc == 0) {
    rc = pthread_create(
        &tid, &attr,
        [](void* p) -> void* {
          auto* j = static_cast<Job*>(p);
          pthread_setname_np(pthread_self(), j->name->substr(0, 15).c_str());
          try {
            j->context.emplace((*j->make)());
          } catch (...) {
            j->context.reset();
          }
          return nullptr;
        },
        &job);
  }
  pthread_attr_destroy(&attr);
  if (rc != 0) return fail(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(tid, nullptr);
  if (!job.context) return fail("building the application context threw an exception");
  if (!*job.context) return fail("failed to build the application context: " + job.context->error().message);
  return std::move(*job.context);
}

int Builder::run(Backend& backend, std::function<Result<AppContext>()> make, std::ostream& err, ContextThread thread) {
  if (error_) {
    err << "error while running application: " << *error_ << std::endl;
    return kFatalStatus;
  }
  // The context is checked where it is built, on its own thread.
  auto made = build_on_thread(
      [&]() -> Result<AppContext> {
        auto context = make();
        if (!context) return context;
        if (auto finished = finish_context(*context); !finished) return finished.error();
        return context;
      },
      thread);
  if (!made) {
    err << made.error().message << std::endl;
    return kFatalStatus;
  }

  AppContext context = std::move(*made);
  AppIdentity info{context.product_name, context.version, context.identifier};
  PermissionSet permissions = context.permissions;
  AssembledApp app{std::move(context),
                   Dispatcher(std::move(info), std::move(permissions), std::move(facilities_), std::move(commands_)),
                   std::move(setup_),
                   std::move(state_),
                   std::move(open_outside_),
                   std::move(launches_)};

  if (auto granted = check_grants(app.context.permissions, app.dispatcher.declared()); !granted) {
    err << "failed to build the application context: " << granted.error().message << std::endl;
    return kFatalStatus;
  }

  auto shell = backend.build(app);
  if (!shell) {
    err << "error while running application: " << shell.error().message << std::endl;
    return kFatalStatus;
  }
  Runtime& s = *shell.value();
  s.state() = std::move(app.state);

  int status = backend.run([&] {
    for (const auto& window : app.context.windows) {
      if (auto created = s.create_window(window); !created) {
        err << "error while running application: window \"" << window.label
            << "\" could not be created: " << created.error().message << std::endl;
        s.exit(kFatalStatus);
        return;
      }
    }
    if (app.setup) {
      if (auto r = app.setup(s); !r) {
        err << "failed to set up the application: " << r.error().message << std::endl;
        s.exit(kFatalStatus);
      }
    }
  });
  backend.teardown();
  return status;
}

}  // namespace tw
