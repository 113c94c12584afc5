#include "resources/resources.h"

#include "resources/resource_data.h"

namespace resources {
namespace {

std::string_view view(const unsigned char* bytes, std::size_t size) {
    return {reinterpret_cast<const char*>(bytes), size};
}

}  // namespace

std::string_view find(std::string_view type, int id) {
    if (type == "REGISTRY" && id == kRegistryAppId)
        return view(data::registry101, data::registry101Size);
    if (type == "REGISTRY" && id == kRegistryControl)
        return view(data::registry103, data::registry103Size);
    if (type == "TYPELIB" && id == kTypeLibrary)
        return view(data::typeLibrary, data::typeLibrarySize);
    return {};
}

}  // namespace resources
