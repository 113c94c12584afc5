// The process-wide factory that the kit asks for plug-in objects, and the identity queries
// the kit forwards to the plug-in.
#pragma once

#include "kit/plugin_core.h"

#include <cstdint>
#include <map>
#include <string>

class PluginFactory : public FB::FactoryBase {
public:
    // A new vexa for every MIME type; the type is not looked at.
    FB::PluginCorePtr createPlugin(const std::string& mimetype) override;
    void globalPluginInitialize() override {}
    void globalPluginDeinitialize() override {}
    // Runs the control's registry script alone (plugin/registration.cpp): the fallback
    // when a step of registration fails. An HRESULT.
    std::int32_t UpdateWindowsRegistry(bool install);
};

// Adds each "type:extensions:description" entry of a ;-separated list to the map (a later
// entry replaces an earlier one); entries with fewer than three fields are skipped.
void parseMimeDescription(const std::string& list, std::map<std::string, std::string>& map);

// The map built from PLUGIN_MIME_DESCRIPTION, once.
void buildMimeDescriptionMap();
const std::map<std::string, std::string>& mimeDescriptions();
