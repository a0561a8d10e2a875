// placeholder until the settings store lands
#include "oxtal_prim.h"
extern "C" {
int32_t ULVHomeIndex = -1;
int ulvwrgst_get(const char*, const char*, char*, int) { return 1; }
int ulvwrgst_set(const char*, const char*, const char*) { return 1; }
}
