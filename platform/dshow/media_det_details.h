// The Media Detector's details of the open file, beyond the framework's interface: languages,
// titles and flags of its streams, colour and HDR metadata, chapters and tags, as the plain
// record of platform/dshow/file_details.h. Declaration only; backends/ffmpeg implements it.
#pragma once

#include "platform/com/unknown.h"

struct TQXFileDetails;

inline constexpr GUID IID_IMediaDetDetails = MakeGuid("{5F099296-B4E0-4114-928E-5866AEBF0BC6}");

struct IMediaDetDetails : IUnknown {
  static constexpr GUID kIid = IID_IMediaDetDetails;
  // Copies the details of the open file into out; E_UNEXPECTED when no file is open.
  virtual HRESULT GetDetails(TQXFileDetails* out) = 0;
  // Whether the next put_Filename reads the details (non-zero until set otherwise). Some of them
  // need the first packets of the file read; a caller that never asks for them spares that.
  // While they are not read, GetDetails gives an empty record.
  virtual HRESULT put_ReadDetails(BOOL read) = 0;
};
