#pragma once
// What the web engine reads from the environment before it starts.

namespace morvane::shell {

/// The web inspector's server variables open the page to whoever connects
/// to them; they are cleared unless the developer tools are asked for
/// (MORVANE_DEVTOOLS=1), or automation is (a test's WebDriver talks
/// through WEBKIT_INSPECTOR_SERVER). Call before the web engine starts.
void prepare_web_environment(bool automation, bool developer_tools);

/// True when MORVANE_DEVTOOLS is "1".
bool developer_tools_requested();

}  // namespace morvane::shell
