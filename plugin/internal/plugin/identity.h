// The plug-in's identity: name, MIME type and description, version, and the fixed
// identifiers that the registration of the control uses.
#pragma once

#define PLUGIN_NAME "vexa"
#define FBCONTROL0_MIMETYPE "application/x-vexa"
#define PLUGIN_DESCRIPTION "Tessor CMS Plugin"
// Type, colon, file extensions (none), colon, description, semicolon, for each type.
#define PLUGIN_MIME_DESCRIPTION "application/x-vexa::Tessor CMS Plugin;"
#define PLUGIN_VERSION "1.0.0.4"
#define PLUGIN_MODULE_NAME "vedoro"
#define PLUGIN_PROGID "OskavelBrenmarCoLtd.vexa.1"
#define PLUGIN_VERSION_INDEPENDENT_PROGID "OskavelBrenmarCoLtd.vexa"

// The control's identifiers, as registry text.
#define CLSID_FBControl0 "{5C3F1A6E-8B2D-4E7A-9F10-3D6B2C8E4A71}"
#define CLSID_FBComJavascriptObject "{A81E4D2C-0F6B-4C39-B7E5-92D4F1C6083B}"
#define DIID_IFBComEventSource "{E2B7C950-4A1D-4F8E-8C36-7B0D5E9A21F4}"
#define LIBID_vexaLib "{3F9D6E21-C7A4-4B58-A0E2-64C1B8F7D935}"
#define PLUGIN_APPID u"{9B4E2D7A-16F3-4C8B-BD05-E3A7F2C19640}"
