// The update request and the browser runtime installation, given the build's settings.
#include "base/settings.h"
#include "installwebview/install_webview.h"
#include "main/process_texts.h"
#include "main/roles.h"
#include "updater/update_request.h"

ContextResult<void> run_update() { return run_update(SERVICE_HOST, BUILD_ID()); }

ContextResult<void> install_webview() {
  return install_webview(WEBVIEW2_BOOTSTRAPPER_URL, real_webview_install_system());
}
