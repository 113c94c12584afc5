// The browser's function table and the kit's calls through it. NP_Initialize fills the
// table; a member the browser does not offer stays zero, and every call here checks it.
#include "kit/np_adapter.h"

namespace FB {

namespace npapi {

NPNetscapeFuncs browser;

NPIdentifier identifier(const std::string& name) {
    return browser.getstringidentifier ? browser.getstringidentifier(name.c_str()) : nullptr;
}

std::string identifierName(NPIdentifier id) {
    if (browser.identifierisstring && !browser.identifierisstring(id))
        return std::to_string(browser.intfromidentifier ? browser.intfromidentifier(id) : 0);
    NPUTF8* utf8 = browser.utf8fromidentifier ? browser.utf8fromidentifier(id) : nullptr;
    if (!utf8) return {};
    std::string name(utf8);
    if (browser.memfree) browser.memfree(utf8);
    return name;
}

void setException(NPObject* object, const char* message) {
    if (browser.setexception) browser.setexception(object, message);
}

void releaseVariant(NPVariant& value) {
    if (browser.releasevariantvalue) browser.releasevariantvalue(&value);
    value.type = NPVariantType_Void;
}

}  // namespace npapi

// NP_Initialize takes no browser without these two.
NPObject* NPObjectRef::retainObject(NPObject* object) {
    return object ? npapi::browser.retainobject(object) : nullptr;
}

void NPObjectRef::releaseObject(NPObject* object) { npapi::browser.releaseobject(object); }

}  // namespace FB
