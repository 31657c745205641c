/*
 * Looks through /dev/dri for a render node the user may read and write, and stops at the first.
 */
#include "shell/graphics_device.hpp"

#include <gio/gio.h>

#include <string_view>

namespace morvane::shell {

bool has_graphics_device() {
  GFile* folder = g_file_new_for_path("/dev/dri");
  // GIO answers the access attributes as access(2) does, for this user.
  GFileEnumerator* entries = g_file_enumerate_children(
      folder, G_FILE_ATTRIBUTE_STANDARD_NAME "," G_FILE_ATTRIBUTE_ACCESS_CAN_READ "," G_FILE_ATTRIBUTE_ACCESS_CAN_WRITE,
      G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
  g_object_unref(folder);
  // No /dev/dri, or one that cannot be listed, counts as no device.
  if (entries == nullptr) return false;
  bool found = false;
  while (!found) {
    GFileInfo* entry = g_file_enumerator_next_file(entries, nullptr, nullptr);
    // Null marks the end, and an error too, since no error details are asked for.
    if (entry == nullptr) break;
    found = std::string_view(g_file_info_get_name(entry)).starts_with("renderD") &&
            g_file_info_get_attribute_boolean(entry, G_FILE_ATTRIBUTE_ACCESS_CAN_READ) &&
            g_file_info_get_attribute_boolean(entry, G_FILE_ATTRIBUTE_ACCESS_CAN_WRITE);
    // Released only after the test, which reads the name out of the entry.
    g_object_unref(entry);
  }
  g_object_unref(entries);
  return found;
}

}  // namespace morvane::shell
