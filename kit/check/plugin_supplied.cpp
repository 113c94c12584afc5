// The functions a plug-in built on the kit supplies, empty, so that the kit links alone.
#include "kit/plugin_core.h"

FB::FactoryBasePtr getFactoryInstance() { return {}; }
std::string getPluginName() { return {}; }
std::string getPluginDescription(const std::string&) { return {}; }
const char* getPluginMimeDescription() { return ""; }
