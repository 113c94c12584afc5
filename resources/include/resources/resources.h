// The resources of the plug-in module: its registry scripts ("REGISTRY" 101, the module's
// AppID; "REGISTRY" 103, the control, its MIME type and its browser keys) and its type
// library ("TYPELIB" 1, which is also in the module file's ".vedoro.typelib" section).
#pragma once

#include <string_view>

namespace resources {

constexpr int kRegistryAppId = 101;
constexpr int kRegistryControl = 103;
constexpr int kTypeLibrary = 1;

// The bytes of the resource of that type and id; empty when the module has none.
std::string_view find(std::string_view type, int id);

}  // namespace resources
