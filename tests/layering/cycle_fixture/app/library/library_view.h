#pragma once
#include "app/library/common/library_palette.h"
#include "app/library/sheets/record_sheet.h"
