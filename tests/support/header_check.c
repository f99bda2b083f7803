/* The public header compiles as plain C: hosts written in C include it. */
#include "qv001.h"

int qvHeaderCheck(SampleRecord *r) { return r->x + (int)sizeof(ParamDescriptor) + CmdValidate + ParamFile; }
