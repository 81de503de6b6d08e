// The device record's comparison (SameDevice) is public, in kelvara.h; its
// text fields are handled by util/text_field.h, included here for the code
// that reaches both through this header.
#pragma once

#include "util/text_field.h"

#include <kelvara/kelvara.h>
