// Host extension interface as the modules see it, for builds against our
// substitute host (unit tests, cross-compiled Windows tests). The real-host
// build uses the mex.h that the installed Octave provides instead; the modules
// compile unchanged against either.
#ifndef SUBSTITUTE_MEX_H
#define SUBSTITUTE_MEX_H

#include <cstddef>
#include <cstdint>

typedef std::int64_t mwSize;
typedef std::int64_t mwIndex;

typedef struct mxArray_tag mxArray;

typedef enum {
  mxUNKNOWN_CLASS = 0,
  mxCELL_CLASS,
  mxSTRUCT_CLASS,
  mxLOGICAL_CLASS,
  mxCHAR_CLASS,
  mxVOID_CLASS,
  mxDOUBLE_CLASS,
  mxSINGLE_CLASS,
  mxINT8_CLASS,
  mxUINT8_CLASS,
  mxINT16_CLASS,
  mxUINT16_CLASS,
  mxINT32_CLASS,
  mxUINT32_CLASS,
  mxINT64_CLASS,
  mxUINT64_CLASS,
  mxFUNCTION_CLASS
} mxClassID;

typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

typedef bool mxLogical;

extern "C" {

double mxGetScalar(const mxArray* array);
double* mxGetPr(const mxArray* array);
mwSize mxGetNumberOfDimensions(const mxArray* array);
const mwSize* mxGetDimensions(const mxArray* array);
std::size_t mxGetNumberOfElements(const mxArray* array);

bool mxIsDouble(const mxArray* array);
bool mxIsComplex(const mxArray* array);
bool mxIsSparse(const mxArray* array);
bool mxIsNumeric(const mxArray* array);
bool mxIsChar(const mxArray* array);
bool mxIsEmpty(const mxArray* array);
bool mxIsLogical(const mxArray* array);
bool mxIsStruct(const mxArray* array);

mxArray* mxCreateNumericArray(mwSize ndims, const mwSize* dims, mxClassID class_id,
                              mxComplexity complexity);
mxArray* mxCreateUninitNumericArray(mwSize ndims, const mwSize* dims, mxClassID class_id,
                                    mxComplexity complexity);
mxArray* mxCreateDoubleMatrix(mwSize rows, mwSize cols, mxComplexity complexity);
mxArray* mxCreateDoubleScalar(double value);
mxArray* mxCreateLogicalScalar(mxLogical value);
mxArray* mxCreateString(const char* text);
mxArray* mxCreateStructMatrix(mwSize rows, mwSize cols, int nfields, const char** field_names);
mxArray* mxGetField(const mxArray* array, mwIndex index, const char* field);
void mxSetField(mxArray* array, mwIndex index, const char* field, mxArray* value);
void mxDestroyArray(mxArray* array);
int mxGetString(const mxArray* array, char* buffer, mwSize length);

void* mxMalloc(std::size_t bytes);
void* mxCalloc(std::size_t count, std::size_t size);
void mxFree(void* pointer);

mxArray* mexGetVariable(const char* workspace, const char* name);
int mexAtExit(void (*handler)(void));
[[noreturn]] void mexErrMsgTxt(const char* message);
// printf-style, as in the real hosts; the identifier lets scripts tell one
// failure from another and switch a warning off.
[[noreturn]] void mexErrMsgIdAndTxt(const char* identifier, const char* format, ...);
void mexWarnMsgIdAndTxt(const char* identifier, const char* format, ...);
// To standard output, as the host's command window.
int mexPrintf(const char* format, ...);

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
}

#endif
