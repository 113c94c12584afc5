// The Netscape plug-in interface (NPAPI) as the browser and a Unix plug-in share it: the C
// structures, function tables and enumeration values of the published interface, in the
// layout the interface defines. Only the kit's adapter and the test host include this.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif
// The structure tags are the interface's own names.
// NOLINTBEGIN(bugprone-reserved-identifier)

typedef unsigned char NPBool;
// Holds one of the NPERR_ values below. The enumerators are plain ints, so a return narrows them
// to these 16 bits; zero means success.
typedef int16_t NPError;
typedef int16_t NPReason;
typedef char* NPMIMEType;
typedef char NPUTF8;

// The browser makes one of these per embedded instance, and its address names the instance in the
// calls between both sides. Each side writes only its own data pointer.
typedef struct _NPP {
    void* pdata;  // the plug-in's instance data
    void* ndata;  // the browser's instance data
} NPP_t;
typedef NPP_t* NPP;

// Travels from a dying instance to a later one through NPP_Destroy and NPP_New. The browser frees
// it, so both the structure and buf must come from the browser's memalloc.
typedef struct _NPSavedData {
    int32_t len;
    void* buf;
} NPSavedData;

// The edges are unsigned 16-bit numbers in the order top, left, bottom, right. The width is right
// minus left, and a negative edge cannot be held: -1 would be read as 65535.
typedef struct _NPRect {
    uint16_t top;
    uint16_t left;
    uint16_t bottom;
    uint16_t right;
} NPRect;

// Counting starts at 1, so a zeroed NPWindow matches neither kind. The second value, 2, stands for
// windowless drawing.
typedef enum { NPWindowTypeWindow = 1, NPWindowTypeDrawable } NPWindowType;

typedef struct _NPWindow {
    // On Unix this is an X window ID carried in a pointer-sized field, so it must not be
    // dereferenced.
    void* window;
    int32_t x;
    int32_t y;
    uint32_t width;
    uint32_t height;
    NPRect clipRect;
    void* ws_info;  // Unix: NPSetWindowCallbackStruct*
    NPWindowType type;
} NPWindow;

typedef struct _NPStream {
    void* pdata;
    void* ndata;
    const char* url;
    // The length in bytes, or zero when the browser does not know it in advance; zero therefore
    // does not prove an empty stream.
    uint32_t end;
    uint32_t lastmodified;
    void* notifyData;
    const char* headers;
} NPStream;

// A linked list ended by a null next. A negative offset counts from the end of the stream: offset
// -100 with length 100 asks for the last 100 bytes.
typedef struct _NPByteRange {
    int32_t offset;
    uint32_t length;
    struct _NPByteRange* next;
} NPByteRange;

// Left incomplete here, so code can pass a pointer to it but cannot read its members.
typedef struct _NPPrint NPPrint;
typedef void* NPRegion;

enum { NP_EMBED = 1, NP_FULL = 2 };

enum {
    NPERR_NO_ERROR = 0,
    NPERR_GENERIC_ERROR = 1,
    NPERR_INVALID_INSTANCE_ERROR = 2,
    NPERR_INVALID_FUNCTABLE_ERROR = 3,
    NPERR_MODULE_LOAD_FAILED_ERROR = 4,
    NPERR_OUT_OF_MEMORY_ERROR = 5,
    NPERR_INVALID_PLUGIN_ERROR = 6,
    NPERR_INVALID_PLUGIN_DIR_ERROR = 7,
    NPERR_INCOMPATIBLE_VERSION_ERROR = 8,
    NPERR_INVALID_PARAM = 9,
    NPERR_INVALID_URL = 10,
    NPERR_FILE_NOT_FOUND = 11,
    NPERR_NO_DATA = 12,
    NPERR_STREAM_NOT_SEEKABLE = 13
};

#define NP_VERSION_MAJOR 0
// Version fields carry the major number in the high byte and the minor in the low one, so 0 and 27
// give (0 << 8) | 27 = 27.
#define NP_VERSION_MINOR 27

// The GCC 3 ABI bit that the interface mixes into a few variable numbers on Unix.
#define NP_ABI_MASK 0x10000000

// What the browser asks the plug-in for. The variable alone decides what the untyped value pointer
// points to, so a wrong pairing compiles and then writes the wrong number of bytes.
typedef enum {
    NPPVpluginNameString = 1,
    NPPVpluginDescriptionString = 2,
    NPPVpluginWindowBool = 3,
    NPPVpluginTransparentBool = 4,
    NPPVjavaClass = 5,
    NPPVpluginWindowSize = 6,
    NPPVpluginTimerInterval = 7,
    // With the ABI bit the value is 0x1000000A, not 10, so a comparison with the bare number
    // fails.
    NPPVpluginScriptableInstance = (10 | NP_ABI_MASK),
    NPPVpluginScriptableIID = 11,
    NPPVjavascriptPushCallerBool = 12,
    NPPVpluginKeepLibraryInMemory = 13,
    NPPVpluginNeedsXEmbed = 14,
    // The answer passes one reference to the browser, which releases it later. A plug-in that
    // keeps the object as well must retain it first.
    NPPVpluginScriptableNPObject = 15,
    NPPVformValue = 16,
    NPPVpluginUrlRequestsDisplayedBool = 17,
    NPPVpluginWantsAllNetworkStreams = 18,
    NPPVpluginNativeAccessibleAtkPlugId = 19,
    NPPVpluginCancelSrcStream = 20,
    NPPVsupportsAdvancedKeyHandling = 21,
    NPPVpluginUsesDOMForCursorBool = 22
} NPPVariable;

// What the plug-in asks the browser for. The numbers overlap those of NPPVariable with other
// meanings: 15 is the page's window object here and the plug-in's scriptable object there.
typedef enum {
    NPNVxDisplay = 1,
    NPNVxtAppContext = 2,
    NPNVnetscapeWindow = 3,
    NPNVjavascriptEnabledBool = 4,
    NPNVasdEnabledBool = 5,
    NPNVisOfflineBool = 6,
    NPNVserviceManager = (10 | NP_ABI_MASK),
    NPNVDOMElement = (11 | NP_ABI_MASK),
    NPNVDOMWindow = (12 | NP_ABI_MASK),
    NPNVToolkit = (13 | NP_ABI_MASK),
    NPNVSupportsXEmbedBool = 14,
    // The browser hands over a reference that the caller must release, which is the case
    // NPObjectRef::adopt takes over without a second retain.
    NPNVWindowNPObject = 15,
    NPNVPluginElementNPObject = 16,
    NPNVSupportsWindowless = 17,
    NPNVprivateModeBool = 18,
    NPNVsupportsAdvancedKeyHandling = 21,
    NPNVdocumentOrigin = 22
} NPNVariable;

// ---- scripting ----

typedef void* NPIdentifier;

// The length counts bytes, not characters, and no terminating zero is promised. Text must be
// copied by length: a single "é" has UTF8Length 2.
typedef struct _NPString {
    const NPUTF8* UTF8Characters;
    uint32_t UTF8Length;
} NPString;

typedef struct NPObject NPObject;
typedef struct NPClass NPClass;

// The order fixes the numbers both sides exchange. Void is 0, so a zeroed NPVariant reads as
// undefined.
typedef enum {
    NPVariantType_Void,
    NPVariantType_Null,
    NPVariantType_Bool,
    NPVariantType_Int32,
    NPVariantType_Double,
    NPVariantType_String,
    NPVariantType_Object
} NPVariantType;

// The type says which union member is valid; reading another gives meaningless data. Integers have
// 32 bits here, so a larger one has to travel as a double, exact up to 2^53, or as text. Strings
// and objects own something that must be released.
typedef struct _NPVariant {
    NPVariantType type;
    union {
        bool boolValue;
        int32_t intValue;
        double doubleValue;
        NPString stringValue;
        NPObject* objectValue;
    } value;
} NPVariant;

// May return a block larger than NPObject as long as the NPObject part comes first; this is how
// JSAPIObject gets room for its extra members. The deallocate function must undo the same kind of
// allocation.
typedef NPObject* (*NPAllocateFunctionPtr)(NPP npp, NPClass* aClass);
typedef void (*NPDeallocateFunctionPtr)(NPObject* npobj);
// Called when the instance goes while references to the object may remain. The memory must stay
// valid until deallocate, but the object can no longer rely on its instance.
typedef void (*NPInvalidateFunctionPtr)(NPObject* npobj);
typedef bool (*NPHasMethodFunctionPtr)(NPObject* npobj, NPIdentifier name);
// The arguments are only lent for the call, so a string has to be copied and an object retained to
// be kept. The result passes to the caller, who releases it.
typedef bool (*NPInvokeFunctionPtr)(NPObject* npobj, NPIdentifier name, const NPVariant* args,
                                    uint32_t argCount, NPVariant* result);
typedef bool (*NPInvokeDefaultFunctionPtr)(NPObject* npobj, const NPVariant* args,
                                           uint32_t argCount, NPVariant* result);
typedef bool (*NPHasPropertyFunctionPtr)(NPObject* npobj, NPIdentifier name);
typedef bool (*NPGetPropertyFunctionPtr)(NPObject* npobj, NPIdentifier name, NPVariant* result);
typedef bool (*NPSetPropertyFunctionPtr)(NPObject* npobj, NPIdentifier name,
                                         const NPVariant* value);
typedef bool (*NPRemovePropertyFunctionPtr)(NPObject* npobj, NPIdentifier name);
// The callee allocates the array with the browser's memalloc and the caller frees it. The
// identifiers in it are not freed.
typedef bool (*NPEnumerationFunctionPtr)(NPObject* npobj, NPIdentifier** value, uint32_t* count);
typedef bool (*NPConstructFunctionPtr)(NPObject* npobj, const NPVariant* args, uint32_t argCount,
                                       NPVariant* result);

// Tells the browser how far the class table reaches: version 2 added enumerate and version 3 added
// construct.
#define NP_CLASS_STRUCT_VERSION 3

// Objects point to this table instead of copying it, so it must outlive each object made from it.
// The order of the members is part of the binary interface.
struct NPClass {
    uint32_t structVersion;
    NPAllocateFunctionPtr allocate;
    NPDeallocateFunctionPtr deallocate;
    NPInvalidateFunctionPtr invalidate;
    NPHasMethodFunctionPtr hasMethod;
    NPInvokeFunctionPtr invoke;
    NPInvokeDefaultFunctionPtr invokeDefault;
    NPHasPropertyFunctionPtr hasProperty;
    NPGetPropertyFunctionPtr getProperty;
    NPSetPropertyFunctionPtr setProperty;
    NPRemovePropertyFunctionPtr removeProperty;
    NPEnumerationFunctionPtr enumerate;
    NPConstructFunctionPtr construct;
};

// The common head of each scriptable object, whichever side made it. Comparing _class with one's
// own table tells one's own objects apart, and only then is a cast to the larger structure valid.
// The count is changed through the browser's retain and release functions.
struct NPObject {
    NPClass* _class;
    uint32_t referenceCount;
};

// ---- the browser's functions (NPN_*) ----

typedef NPError (*NPN_GetURLProcPtr)(NPP, const char* url, const char* window);
// When file is true, buf holds the name of a file to send; otherwise it holds len bytes of data.
typedef NPError (*NPN_PostURLProcPtr)(NPP, const char* url, const char* window, uint32_t len,
                                      const char* buf, NPBool file);
typedef NPError (*NPN_RequestReadProcPtr)(NPStream* stream, NPByteRange* rangeList);
typedef NPError (*NPN_NewStreamProcPtr)(NPP, NPMIMEType type, const char* window,
                                        NPStream** stream);
typedef int32_t (*NPN_WriteProcPtr)(NPP, NPStream* stream, int32_t len, void* buffer);
typedef NPError (*NPN_DestroyStreamProcPtr)(NPP, NPStream* stream, NPReason reason);
typedef void (*NPN_StatusProcPtr)(NPP, const char* message);
typedef const char* (*NPN_UserAgentProcPtr)(NPP);
// Memory that one side allocates and the other frees has to come from here, since the plug-in's
// own malloc or new may use a different heap.
typedef void* (*NPN_MemAllocProcPtr)(uint32_t size);
typedef void (*NPN_MemFreeProcPtr)(void* ptr);
typedef uint32_t (*NPN_MemFlushProcPtr)(uint32_t size);
typedef void (*NPN_ReloadPluginsProcPtr)(NPBool reloadPages);
typedef void* (*NPN_GetJavaEnvProcPtr)(void);
typedef void* (*NPN_GetJavaPeerProcPtr)(NPP);
// Unlike the plain call, this one reports its end through NPP_URLNotify, which gets the same
// notifyData back.
typedef NPError (*NPN_GetURLNotifyProcPtr)(NPP, const char* url, const char* target,
                                           void* notifyData);
typedef NPError (*NPN_PostURLNotifyProcPtr)(NPP, const char* url, const char* target, uint32_t len,
                                            const char* buf, NPBool file, void* notifyData);
typedef NPError (*NPN_GetValueProcPtr)(NPP, NPNVariable variable, void* value);
typedef NPError (*NPN_SetValueProcPtr)(NPP, NPPVariable variable, void* value);
typedef void (*NPN_InvalidateRectProcPtr)(NPP, NPRect* rect);
typedef void (*NPN_InvalidateRegionProcPtr)(NPP, NPRegion region);
typedef void (*NPN_ForceRedrawProcPtr)(NPP);
// The same name gives the same identifier, so identifiers can be compared as pointers. They are
// not freed by the caller.
typedef NPIdentifier (*NPN_GetStringIdentifierProcPtr)(const NPUTF8* name);
typedef void (*NPN_GetStringIdentifiersProcPtr)(const NPUTF8** names, int32_t nameCount,
                                                NPIdentifier* identifiers);
typedef NPIdentifier (*NPN_GetIntIdentifierProcPtr)(int32_t intid);
typedef bool (*NPN_IdentifierIsStringProcPtr)(NPIdentifier identifier);
// The text is a fresh copy that the caller frees with memfree; an integer identifier gives null.
typedef NPUTF8* (*NPN_UTF8FromIdentifierProcPtr)(NPIdentifier identifier);
typedef int32_t (*NPN_IntFromIdentifierProcPtr)(NPIdentifier identifier);
// Uses the class's allocate function when there is one, then sets the class and a reference count
// of 1, which belongs to the caller.
typedef NPObject* (*NPN_CreateObjectProcPtr)(NPP, NPClass* aClass);
typedef NPObject* (*NPN_RetainObjectProcPtr)(NPObject* obj);
typedef void (*NPN_ReleaseObjectProcPtr)(NPObject* obj);
// After a true return the caller owns the result and must pass it to releasevariantvalue.
typedef bool (*NPN_InvokeProcPtr)(NPP, NPObject* obj, NPIdentifier methodName,
                                  const NPVariant* args, uint32_t argCount, NPVariant* result);
typedef bool (*NPN_InvokeDefaultProcPtr)(NPP, NPObject* obj, const NPVariant* args,
                                         uint32_t argCount, NPVariant* result);
typedef bool (*NPN_EvaluateProcPtr)(NPP, NPObject* obj, NPString* script, NPVariant* result);
typedef bool (*NPN_GetPropertyProcPtr)(NPP, NPObject* obj, NPIdentifier propertyName,
                                       NPVariant* result);
typedef bool (*NPN_SetPropertyProcPtr)(NPP, NPObject* obj, NPIdentifier propertyName,
                                       const NPVariant* value);
typedef bool (*NPN_RemovePropertyProcPtr)(NPP, NPObject* obj, NPIdentifier propertyName);
typedef bool (*NPN_HasPropertyProcPtr)(NPP, NPObject* obj, NPIdentifier propertyName);
typedef bool (*NPN_HasMethodProcPtr)(NPP, NPObject* obj, NPIdentifier propertyName);
// Releases what the variant holds, the string's bytes or one object reference, but not the
// NPVariant itself. That is why NPVariantArray can keep its values in a vector.
typedef void (*NPN_ReleaseVariantValueProcPtr)(NPVariant* variant);
typedef void (*NPN_SetExceptionProcPtr)(NPObject* obj, const NPUTF8* message);
typedef void (*NPN_PushPopupsEnabledStateProcPtr)(NPP, NPBool enabled);
typedef void (*NPN_PopPopupsEnabledStateProcPtr)(NPP);
typedef bool (*NPN_EnumerateProcPtr)(NPP, NPObject* obj, NPIdentifier** identifier,
                                     uint32_t* count);
// May be called from another thread; func runs later on the browser's main thread. The userData
// pointer is passed on untouched, so what it points to has to last until then.
typedef void (*NPN_PluginThreadAsyncCallProcPtr)(NPP, void (*func)(void*), void* userData);
typedef bool (*NPN_ConstructProcPtr)(NPP, NPObject* obj, const NPVariant* args, uint32_t argCount,
                                     NPVariant* result);
typedef NPError (*NPN_GetValueForURLPtr)(NPP, int variable, const char* url, char** value,
                                         uint32_t* len);
typedef NPError (*NPN_SetValueForURLPtr)(NPP, int variable, const char* url, const char* value,
                                         uint32_t len);
typedef NPError (*NPN_GetAuthenticationInfoPtr)(NPP, const char* protocol, const char* host,
                                                int32_t port, const char* scheme, const char* realm,
                                                char** username, uint32_t* ulen, char** password,
                                                uint32_t* plen);
// The callback gets only the instance and the timer's number, no user data. The host therefore
// needs its map from timer number to stored call. A result of zero means that no timer was made.
typedef uint32_t (*NPN_ScheduleTimerPtr)(NPP, uint32_t interval, NPBool repeat,
                                         void (*timerFunc)(NPP npp, uint32_t timerID));
typedef void (*NPN_UnscheduleTimerPtr)(NPP, uint32_t timerID);

// Filled by the browser, whose table may be shorter than this one. A member lies within it only if
// its end does not exceed size, and even then it may be null, so browserHas tests both.
typedef struct _NPNetscapeFuncs {
    uint16_t size;
    uint16_t version;
    NPN_GetURLProcPtr geturl;
    NPN_PostURLProcPtr posturl;
    NPN_RequestReadProcPtr requestread;
    NPN_NewStreamProcPtr newstream;
    NPN_WriteProcPtr write;
    NPN_DestroyStreamProcPtr destroystream;
    NPN_StatusProcPtr status;
    NPN_UserAgentProcPtr uagent;
    NPN_MemAllocProcPtr memalloc;
    NPN_MemFreeProcPtr memfree;
    NPN_MemFlushProcPtr memflush;
    NPN_ReloadPluginsProcPtr reloadplugins;
    NPN_GetJavaEnvProcPtr getJavaEnv;
    NPN_GetJavaPeerProcPtr getJavaPeer;
    NPN_GetURLNotifyProcPtr geturlnotify;
    NPN_PostURLNotifyProcPtr posturlnotify;
    NPN_GetValueProcPtr getvalue;
    NPN_SetValueProcPtr setvalue;
    NPN_InvalidateRectProcPtr invalidaterect;
    NPN_InvalidateRegionProcPtr invalidateregion;
    NPN_ForceRedrawProcPtr forceredraw;
    NPN_GetStringIdentifierProcPtr getstringidentifier;
    NPN_GetStringIdentifiersProcPtr getstringidentifiers;
    NPN_GetIntIdentifierProcPtr getintidentifier;
    NPN_IdentifierIsStringProcPtr identifierisstring;
    NPN_UTF8FromIdentifierProcPtr utf8fromidentifier;
    NPN_IntFromIdentifierProcPtr intfromidentifier;
    NPN_CreateObjectProcPtr createobject;
    NPN_RetainObjectProcPtr retainobject;
    NPN_ReleaseObjectProcPtr releaseobject;
    NPN_InvokeProcPtr invoke;
    NPN_InvokeDefaultProcPtr invokeDefault;
    NPN_EvaluateProcPtr evaluate;
    NPN_GetPropertyProcPtr getproperty;
    NPN_SetPropertyProcPtr setproperty;
    NPN_RemovePropertyProcPtr removeproperty;
    NPN_HasPropertyProcPtr hasproperty;
    NPN_HasMethodProcPtr hasmethod;
    NPN_ReleaseVariantValueProcPtr releasevariantvalue;
    NPN_SetExceptionProcPtr setexception;
    NPN_PushPopupsEnabledStateProcPtr pushpopupsenabledstate;
    NPN_PopPopupsEnabledStateProcPtr poppopupsenabledstate;
    NPN_EnumerateProcPtr enumerate;
    NPN_PluginThreadAsyncCallProcPtr pluginthreadasynccall;
    NPN_ConstructProcPtr construct;
    NPN_GetValueForURLPtr getvalueforurl;
    NPN_SetValueForURLPtr setvalueforurl;
    NPN_GetAuthenticationInfoPtr getauthenticationinfo;
    // With 8-byte pointers this member occupies bytes 392 to 399. A browser reporting size 392
    // stops just before it, and browserHas then answers false without reading it.
    NPN_ScheduleTimerPtr scheduletimer;
    NPN_UnscheduleTimerPtr unscheduletimer;
} NPNetscapeFuncs;

// ---- the plug-in's functions (NPP_*) ----

typedef NPError (*NPP_NewProcPtr)(NPMIMEType pluginType, NPP instance, uint16_t mode, int16_t argc,
                                  char* argn[], char* argv[], NPSavedData* saved);
// The NPP must not be used once this returns. Through save the plug-in can leave data for a later
// instance.
typedef NPError (*NPP_DestroyProcPtr)(NPP instance, NPSavedData** save);
// Comes again whenever the area changes, so it must cope with repeated calls for one instance. The
// structure belongs to the browser.
typedef NPError (*NPP_SetWindowProcPtr)(NPP instance, NPWindow* window);
typedef NPError (*NPP_NewStreamProcPtr)(NPP instance, NPMIMEType type, NPStream* stream,
                                        NPBool seekable, uint16_t* stype);
typedef NPError (*NPP_DestroyStreamProcPtr)(NPP instance, NPStream* stream, NPReason reason);
typedef void (*NPP_StreamAsFileProcPtr)(NPP instance, NPStream* stream, const char* fname);
// Says how many bytes the plug-in can take now; the browser asks before it delivers data through
// NPP_Write.
typedef int32_t (*NPP_WriteReadyProcPtr)(NPP instance, NPStream* stream);
typedef int32_t (*NPP_WriteProcPtr)(NPP instance, NPStream* stream, int32_t offset, int32_t len,
                                    void* buffer);
typedef void (*NPP_PrintProcPtr)(NPP instance, NPPrint* platformPrint);
// A nonzero result means the event was handled. On Unix the pointer leads to an XEvent, sent to
// windowless instances.
typedef int16_t (*NPP_HandleEventProcPtr)(NPP instance, void* event);
typedef void (*NPP_URLNotifyProcPtr)(NPP instance, const char* url, NPReason reason,
                                     void* notifyData);
typedef NPError (*NPP_GetValueProcPtr)(NPP instance, NPPVariable variable, void* ret_value);
typedef NPError (*NPP_SetValueProcPtr)(NPP instance, NPNVariable variable, void* value);
typedef NPBool (*NPP_GotFocusPtr)(NPP instance, int direction);
typedef void (*NPP_LostFocusPtr)(NPP instance);
typedef void (*NPP_URLRedirectNotifyPtr)(NPP instance, const char* url, int32_t status,
                                         void* notifyData);
typedef NPError (*NPP_ClearSiteDataPtr)(const char* site, uint64_t flags, uint64_t maxAge);
// The array ends with a null pointer. The browser frees it and each string in it, so all of them
// must come from memalloc.
typedef char** (*NPP_GetSitesWithDataPtr)(void);

// The reverse of the browser's table: the plug-in fills it in and the browser calls through it. A
// null member marks a function the plug-in does not offer.
typedef struct _NPPluginFuncs {
    uint16_t size;
    uint16_t version;
    NPP_NewProcPtr newp;
    NPP_DestroyProcPtr destroy;
    NPP_SetWindowProcPtr setwindow;
    NPP_NewStreamProcPtr newstream;
    NPP_DestroyStreamProcPtr destroystream;
    NPP_StreamAsFileProcPtr asfile;
    NPP_WriteReadyProcPtr writeready;
    NPP_WriteProcPtr write;
    NPP_PrintProcPtr print;
    NPP_HandleEventProcPtr event;
    NPP_URLNotifyProcPtr urlnotify;
    // Keeps its slot even when unused: with 8-byte pointers it sits at offset 96, and dropping it
    // would move getvalue from 104 and shift the members after it.
    void* javaClass;
    NPP_GetValueProcPtr getvalue;
    NPP_SetValueProcPtr setvalue;
    NPP_GotFocusPtr gotfocus;
    NPP_LostFocusPtr lostfocus;
    NPP_URLRedirectNotifyPtr urlredirectnotify;
    NPP_ClearSiteDataPtr clearsitedata;
    NPP_GetSitesWithDataPtr getsiteswithdata;
} NPPluginFuncs;

// ---- the library's exports on Unix ----

typedef NPError (*NP_InitializeFunc)(NPNetscapeFuncs* browserFuncs, NPPluginFuncs* pluginFuncs);
// Used on other platforms; on Unix the plug-in's table comes as the second argument of
// NP_Initialize.
typedef NPError (*NP_GetEntryPointsFunc)(NPPluginFuncs* pluginFuncs);
typedef NPError (*NP_ShutdownFunc)(void);
// The browser may ask before NP_Initialize, so the answer cannot depend on initialisation. The
// text stays the plug-in's and must outlast the call.
typedef const char* (*NP_GetMIMEDescriptionFunc)(void);
// Asks about the library as a whole, such as its name and description, so no instance is passed
// and none need exist.
typedef NPError (*NP_GetValueFunc)(void* future, NPPVariable variable, void* value);

// NOLINTEND(bugprone-reserved-identifier)

#ifdef __cplusplus
}
#endif
