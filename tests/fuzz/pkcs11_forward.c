/* The PKCS#11 module that the card library loads in the fuzz target of the card library:
   it hands out the target's own function list, so that the module's answers come from the
   fuzz input. */
#include <p11-kit/pkcs11.h>

CK_RV FuzzGetFunctionList(CK_FUNCTION_LIST_PTR_PTR list);

CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) { return FuzzGetFunctionList(list); }
