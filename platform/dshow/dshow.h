// The media framework contract in one include: GUIDs, records, DVD records and interfaces.
#pragma once

#include "platform/com/com.h"
#include "platform/com/objidl.h"
#include "platform/dshow/dvd.h"
#include "platform/dshow/guids.h"
#include "platform/dshow/interfaces.h"
#include "platform/dshow/records.h"
