#include "toolkit/toolkit.h"

#include <gtk/gtk.h>

#include <algorithm>

namespace quorvel::toolkit {

using engine::Future;

namespace {

struct Hooks {
  bool installed = false;
  engine::FrameworkHandler previousFramework;
  engine::DispatcherHandler previousDispatcher;
};
Hooks& hooks() {
  static auto* h = new Hooks();
  return *h;
}

std::shared_ptr<QuorvelOptions> disabledOptions(std::string reason) {
  OptionsInput in;
  in.platform = kToolkitPlatform;
  in.disabledReason = std::move(reason);
  return std::make_shared<QuorvelOptions>(std::move(in));
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

Future<std::shared_ptr<QuorvelClient>> initUnsafe(std::shared_ptr<QuorvelOptions> options) {
  if (options->on() && options->credential->kind != "pk")
    return Quorvel::init(disabledOptions(
        "The API key (" + FailSafe::keyPreview(options->resolvedApiKey) + ") is not a qvl_pk_ key. " + kToolkitName +
        " accepts only publishable keys (set the QUORVEL_BROWSER_API_KEY build setting); qvl_sk_ and qvl_mon_ keys "
        "are refused"));
  if (!options->on()) return Quorvel::init(options->copyWith());
  std::shared_ptr<QuorvelStorage> storage = options->storage;
  if (!storage) {
    storage = PreferencesQuorvelStorage::create();
    if (!storage) storage = std::make_shared<MemoryQuorvelStorage>();
  }
  Json tags = options->tags;
  tags[kToolkitPlatform] = "true";
  std::optional<long long> offline = options->offlineBufferSize;
  if (!offline && storage->persistent()) offline = 100;
  CopyArgs args;
  args.tags = tags;
  args.defaultIntegrations = false;
  args.storage = storage;
  args.offlineBufferSize = offline;
  return Quorvel::init(options->copyWith(args)).then([](std::shared_ptr<QuorvelClient> client) {
    if (!client->disabled && !client->closed) {
      client->sdkPlatform = std::string(kToolkitPlatform);
      ToolkitRuntime::enrich(*client);
      QuorvelToolkit::installErrorHooks(client);
    }
    return client;
  });
}

}  // namespace

Future<std::shared_ptr<QuorvelClient>> QuorvelToolkit::init(std::shared_ptr<QuorvelOptions> options) {
  auto fallback = [](const std::string& text) {
    return Quorvel::init(disabledOptions(std::string(kToolkitName) + " init failed (" + text + ")"));
  };
  try {
    engine::Promise<std::shared_ptr<QuorvelClient>> done;
    auto result = done.future();
    initUnsafe(std::move(options))
        .done([done](std::shared_ptr<QuorvelClient> c) mutable { done.resolve(std::move(c)); },
              [done, fallback](std::exception_ptr e) mutable {
                std::string text = engine::describe(e).text;
                fallback(text).done([done](std::shared_ptr<QuorvelClient> c) mutable { done.resolve(std::move(c)); });
              });
    return result;
  } catch (const std::exception& e) {
    return fallback(e.what());
  }
}

// ---- enrichment ------------------------------------------------------------

std::string ToolkitRuntime::localeTag() {
  const gchar* const* names = g_get_language_names();
  std::string name = names && names[0] ? names[0] : "C";
  name = name.substr(0, name.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") return "und";
  std::replace(name.begin(), name.end(), '_', '-');
  return name;
}

std::string ToolkitRuntime::_deviceClass(const std::optional<ViewMetrics>& view) {
  if (!view) return "desktop";
  double ratio = view->devicePixelRatio == 0 ? 1 : view->devicePixelRatio;
  double side = std::min(view->physicalWidth, view->physicalHeight) / ratio;
  if (side >= 1024) return "desktop";
  if (side >= 600) return "tablet";
  if (side > 0) return "mobile";
  return "desktop";
}

std::optional<ViewMetrics> ToolkitRuntime::firstView() {
  if (!gdk_display_get_default()) return std::nullopt;
  GList* windows = gtk_window_list_toplevels();
  std::optional<ViewMetrics> view;
  if (windows) {
    GtkWidget* w = GTK_WIDGET(windows->data);
    int scale = gtk_widget_get_scale_factor(w);
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(w), &width, &height);
    view = ViewMetrics{static_cast<double>(scale), static_cast<double>(width) * scale,
                       static_cast<double>(height) * scale};
  }
  g_list_free(windows);
  return view;
}

void ToolkitRuntime::enrich(QuorvelClient& client) {
  std::string locale = localeTag();
  std::string device = _deviceClass(firstView());
  Json values = Json::object();
  values["os"] = "Linux";
  if (!locale.empty()) values["locale"] = locale;
  if (!device.empty()) values["device"] = device;
  client.setTags(values);
  client.setExtra(values);
}

// ---- hooks -----------------------------------------------------------------

bool QuorvelToolkit::isWidgetBuildError(const engine::FrameworkErrorDetails& d) {
  return d.library == engine::kPageLibrary || lower(d.context).find("building") != std::string::npos;
}

bool QuorvelToolkit::hooksInstalled() { return hooks().installed; }

void QuorvelToolkit::_report(const std::shared_ptr<QuorvelClient>& client, std::exception_ptr error,
                             const std::string& stack, CaptureContext context) noexcept {
  auto logFailure = [](const std::string& text) {
    FailSafe::logRateLimited(kHooksLogKey, "[Quorvel] capture failed: " + text);
  };
  try {
    client->captureException(error, std::move(context), stack.empty() ? Text() : Text(stack))
        .done([](engine::Unit) {}, [logFailure](std::exception_ptr e) { logFailure(engine::describe(e).text); });
  } catch (const std::exception& e) {
    logFailure(e.what());
  } catch (...) {
    logFailure("unknown error");
  }
}

void QuorvelToolkit::installErrorHooks(const std::shared_ptr<QuorvelClient>& client) {
  auto& h = hooks();
  if (h.installed || client->disabled || client->closed) return;
  h.installed = true;
  h.previousFramework = engine::framework_handler();
  engine::set_framework_handler([client](const engine::FrameworkErrorDetails& details) {
    if (!isWidgetBuildError(details))
      _report(client, details.exception, details.stack,
              {Json(), ExceptionMechanism{std::string(kToolkitPlatform) + "_error", false, false}});
    try {
      if (hooks().previousFramework) hooks().previousFramework(details);
      else engine::present_error(details);
    } catch (...) {
    }
  });
  h.previousDispatcher = engine::dispatcher_handler();
  engine::set_dispatcher_handler([client](std::exception_ptr error, const std::string& stack) {
    _report(client, error, stack, {Json(), ExceptionMechanism{"platform_dispatcher", false, false}});
    try {
      if (hooks().previousDispatcher) hooks().previousDispatcher(error, stack);
    } catch (...) {
    }
    return true;
  });
}

void QuorvelToolkit::_uninstallHooksForTests() {
  auto& h = hooks();
  if (!h.installed) return;
  engine::set_framework_handler(h.previousFramework);
  engine::set_dispatcher_handler(h.previousDispatcher);
  h = Hooks{};
}

}  // namespace quorvel::toolkit
