#include "plugin/factory.h"

#include "plugin/identity.h"
#include "plugin/vexa.h"

#include <boost/make_shared.hpp>

#include <cstdlib>

namespace {

FB::FactoryBasePtr factoryInstance;
bool factoryInstanceMade = false;

std::map<std::string, std::string> mimeDescriptionMap;
unsigned char mimeDescriptionMapBuilt = 0;

void releaseFactoryInstance() { factoryInstance.reset(); }

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find(separator, start);
        parts.push_back(
            text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

}  // namespace

FB::PluginCorePtr PluginFactory::createPlugin(const std::string&) {
    return boost::make_shared<vexa>();
}

FB::FactoryBasePtr getFactoryInstance() {
    if (!factoryInstanceMade) {
        // Cleared again if construction throws, so the next call retries. It stays set after the
        // exit handler has run, so no second factory is made.
        factoryInstanceMade = true;
        try {
            factoryInstance = boost::make_shared<PluginFactory>();
            // Runs when the library is unloaded.
            std::atexit(releaseFactoryInstance);
        } catch (...) {
            factoryInstanceMade = false;
            throw;
        }
    }
    return factoryInstance;
}

void parseMimeDescription(const std::string& list, std::map<std::string, std::string>& map) {
    for (const std::string& entry : split(list, ';')) {
        const std::vector<std::string> fields = split(entry, ':');
        if (fields.size() > 2) map[fields[0]] = fields[2];
    }
}

void buildMimeDescriptionMap() {
    if (mimeDescriptionMapBuilt) return;
    parseMimeDescription(PLUGIN_MIME_DESCRIPTION, mimeDescriptionMap);
    // Set last, so a parse that throws is repeated on the next call.
    mimeDescriptionMapBuilt = 1;
}

// Empty until buildMimeDescriptionMap has run; this call does not build it.
const std::map<std::string, std::string>& mimeDescriptions() { return mimeDescriptionMap; }

std::string getPluginName() { return PLUGIN_NAME; }

std::string getPluginDescription(const std::string& mimetype) {
    buildMimeDescriptionMap();
    try {
        return mimeDescriptionMap[mimetype];
    } catch (...) {
        return "Unknown Description";
    }
}

const char* getPluginMimeDescription() { return PLUGIN_MIME_DESCRIPTION; }
