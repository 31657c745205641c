/*
 * Removes WebKit's inspector variables from this process's environment, except where the developer
 * tools or a WebDriver test need them.
 */
#include "shell/web_environment.hpp"

#include <glib.h>

#include "platform/platform.hpp"

namespace morvane::shell {

void prepare_web_environment(bool automation, bool developer_tools) {
  if (developer_tools) return;
  g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  if (!automation) g_unsetenv("WEBKIT_INSPECTOR_SERVER");
}

bool developer_tools_requested() { return platform::environment_variable("MORVANE_DEVTOOLS") == "1"; }

}  // namespace morvane::shell
