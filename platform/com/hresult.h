// HRESULT: the 32-bit result code of every framework call. One table (name, value, text)
// generates the named constants and the names and texts used in messages. Any thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/export.h"

using HRESULT = int32_t;

// X(name, value, text). Success codes have the top bit clear.
#define MP_HRESULT_TABLE(X)                                                                  \
  X(S_OK, 0x00000000, "Success.")                                                            \
  X(S_FALSE, 0x00000001, "Success, with a negative answer.")                                 \
  X(E_NOTIMPL, 0x80004001, "Not implemented.")                                               \
  X(E_NOINTERFACE, 0x80004002, "No such interface supported.")                               \
  X(E_POINTER, 0x80004003, "Invalid pointer.")                                               \
  X(E_ABORT, 0x80004004, "Operation aborted.")                                               \
  X(E_FAIL, 0x80004005, "Unspecified error.")                                                \
  X(E_UNEXPECTED, 0x8000FFFF, "Catastrophic failure.")                                       \
  X(E_ACCESSDENIED, 0x80070005, "Access is denied.")                                         \
  X(E_HANDLE, 0x80070006, "The handle is invalid.")                                          \
  X(E_OUTOFMEMORY, 0x8007000E, "Not enough memory.")                                         \
  X(E_INVALIDARG, 0x80070057, "The parameter is incorrect.")                                 \
  X(HRESULT_FILE_NOT_FOUND, 0x80070002, "The system cannot find the file specified.")        \
  X(HRESULT_PATH_NOT_FOUND, 0x80070003, "The system cannot find the path specified.")        \
  X(HRESULT_OPEN_FAILED, 0x8007006E,                                                         \
    "The system cannot open the device or file specified.")                                  \
  X(CLASS_E_NOAGGREGATION, 0x80040110, "Class does not support aggregation.")                \
  X(CLASS_E_CLASSNOTAVAILABLE, 0x80040111, "Class factory cannot supply requested class.")   \
  X(REGDB_E_CLASSNOTREG, 0x80040154, "Class not registered.")                                \
  X(CO_E_NOTINITIALIZED, 0x800401F0, "CoInitialize has not been called.")                    \
  X(MK_E_UNAVAILABLE, 0x800401E3, "Operation unavailable.")                                  \
  X(MK_E_NOOBJECT, 0x800401E5, "The object could not be found.")                             \
  X(MK_S_MONIKERALREADYREGISTERED, 0x000401E7, "The moniker is already registered.")         \
  X(STG_E_FILENOTFOUND, 0x80030002, "The file could not be found.")                          \
  X(STG_E_ACCESSDENIED, 0x80030005, "Access denied.")                                        \
  X(STG_E_INVALIDPOINTER, 0x80030009, "Invalid pointer.")                                    \
  X(STG_E_INVALIDFUNCTION, 0x80030001, "Unable to perform requested operation.")             \
  X(STG_E_FILEALREADYEXISTS, 0x80030050, "The file already exists.")                         \
  X(STG_E_INVALIDNAME, 0x800300FC, "The name is not valid.")                                 \
  X(STG_E_INVALIDHEADER, 0x800300FB, "The compound file was not valid.")                     \
  X(STG_E_READFAULT, 0x8003001E, "A disk error occurred during a read operation.")           \
  X(STG_E_WRITEFAULT, 0x8003001D, "A disk error occurred during a write operation.")         \
  X(STG_E_PATHNOTFOUND, 0x80030003, "The path could not be found.")                          \
  X(STG_E_INSUFFICIENTMEMORY, 0x80030008, "There is insufficient memory available.")         \
  X(STG_E_SEEKERROR, 0x80030019, "An error occurred during a seek operation.")               \
  X(STG_E_SHAREVIOLATION, 0x80030020, "A share violation has occurred.")                     \
  X(STG_E_LOCKVIOLATION, 0x80030021, "A lock violation has occurred.")                       \
  X(STG_E_INVALIDPARAMETER, 0x80030057, "Invalid parameter error.")                          \
  X(STG_E_MEDIUMFULL, 0x80030070, "There is insufficient disk space to complete operation.") \
  X(STG_E_INVALIDFLAG, 0x800300FF, "Invalid flag error.")                                    \
  X(STG_E_REVERTED, 0x80030102, "The object has been invalidated by a revert operation.")    \
  X(STG_E_DOCFILECORRUPT, 0x80030109, "The compound file has been corrupted.")               \
  X(STG_S_CONVERTED, 0x00030200, "The storage was converted.")                               \
  X(VFW_S_PARTIAL_RENDER, 0x00040242,                                                        \
    "Some of the streams in this movie are in an unsupported format.")                       \
  X(VFW_S_VIDEO_NOT_RENDERED, 0x00040257, "Partial success; the video was not rendered.")    \
  X(VFW_S_AUDIO_NOT_RENDERED, 0x00040258, "Partial success; the audio was not rendered.")    \
  X(VFW_S_DUPLICATE_NAME, 0x0004022D, "A filter of the same name was already in the graph.") \
  X(VFW_E_NOT_CONNECTED, 0x80040209,                                                         \
    "The operation cannot be performed because the pins are not connected.")                 \
  X(VFW_E_NO_ALLOCATOR, 0x8004020A, "No sample buffer allocator is available.")              \
  X(VFW_E_NOT_FOUND, 0x80040216, "An object or name was not found.")                         \
  X(VFW_E_CANNOT_CONNECT, 0x80040217,                                                        \
    "No combination of intermediate filters could be found to make the connection.")         \
  X(VFW_E_CANNOT_RENDER, 0x80040218,                                                         \
    "No combination of filters could be found to render the stream.")                        \
  X(VFW_E_ALREADY_CONNECTED, 0x80040204,                                                     \
    "The operation cannot be performed because the pin is already connected.")               \
  X(VFW_E_NOT_IN_GRAPH, 0x8004025F,                                                          \
    "The operation cannot be performed because the filter is not in the graph.")             \
  X(VFW_E_INVALID_FILE_FORMAT, 0x8004022F, "The file format is invalid.")                    \
  X(VFW_E_CANNOT_LOAD_SOURCE_FILTER, 0x80040241,                                             \
    "The source filter for this file could not be loaded.")                                  \
  X(VFW_E_UNKNOWN_FILE_TYPE, 0x80040240, "The media type of this file is not recognized.")   \
  X(VFW_E_UNSUPPORTED_STREAM, 0x80040265,                                                    \
    "Cannot play back the file: the format is not supported.")                               \
  X(VFW_E_NO_INTERFACE, 0x80040224, "The filter does not support the requested interface.")  \
  X(VFW_E_WRONG_STATE, 0x80040227,                                                           \
    "The operation could not be performed because the filter is in the wrong state.")     \
  X(VFW_E_DVD_OPERATION_INHIBITED, 0x80040276,                                               \
    "This user operation is prohibited by the content at this time.")                        \
  X(VFW_E_DVD_INVALIDDOMAIN, 0x80040277, "This operation is not permitted in the current domain.") \
  X(VFW_E_DVD_NO_ATTRIBUTES, 0x80040288, "There are no attributes for this DVD item.")        \
  X(VFW_E_DVD_TITLE_UNKNOWN, 0x80040290, "The specified title does not exist.")              \
  X(VFW_E_DVD_INVALID_DISC, 0x80040291,                                                      \
    "The specified path does not point to a valid DVD disc.")

// Turns one table row into a constant. The value goes through uint32_t because an error code does
// not fit a positive int32_t: 0x80004005 is 2147500037 unsigned and becomes -2147467259 as an
// HRESULT, with the same 32 bits. The text is unused here, but the parameter must stay because
// each row passes three arguments. The semicolon belongs to the macro, since the rows follow one
// another without separators. Being inline lets many source files include the constants without
// clashing definitions.
#define MP_HRESULT_CONSTANT(name, value, text) \
  inline constexpr HRESULT name = static_cast<HRESULT>(static_cast<uint32_t>(value));
// Expands to one constant per row. The source file expands the same table again into its lookup
// array, so a new row brings its constant, name and text together, and a change to the number of
// columns must be made in both row macros. A repeated name fails to compile, but a repeated value
// does not: both constants would exist, and lookups by value would find the earlier row. Rows
// before the last need their trailing backslash, or the table ends early. Only the row macro is
// undefined afterwards, because the table itself is still needed.
MP_HRESULT_TABLE(MP_HRESULT_CONSTANT)
#undef MP_HRESULT_CONSTANT

constexpr bool SUCCEEDED(HRESULT hr) {
  // The top bit of the code is the sign bit of int32_t, so success means zero or above. S_FALSE
  // (1) and VFW_S_PARTIAL_RENDER (0x00040242) therefore count as success. A caller that needs a
  // plain yes, as from IsEqual or IsRunning, must compare with S_OK instead, because this test is
  // also true for the negative answer.
  return hr >= 0;
}
// The exact opposite of SUCCEEDED, so one of the two holds for any code, including codes with no
// row in the table. Use it to stop on errors. A comparison with S_OK would also stop on S_FALSE,
// for example on the second CoInitialize of a thread, which did succeed and still has to be
// matched by a CoUninitialize.
constexpr bool FAILED(HRESULT hr) {
  // E_FAIL is -2147467259 and gives true; S_OK (0) and S_FALSE (1) give false. Do not replace the
  // test with a bare check of the code as a condition: S_OK would read as false, while S_FALSE and
  // the errors would all read as true.
  return hr < 0;
}

// The constant's name ("VFW_E_CANNOT_RENDER"), or "0x8004XXXX" for a code outside the table.
MP_API std::string HResultName(HRESULT hr);
// The code's text, or "Unknown error 0x...." for a code outside the table.
MP_API std::string HResultText(HRESULT hr);
