#pragma once

// All 25 built-in types of OPC 10000-6, 5.2 with their decode/encode pairs.
#include "opcua/encoding/array.h"
#include "opcua/encoding/cursor.h"
#include "opcua/encoding/date_time.h"
#include "opcua/encoding/diagnostic_info.h"
#include "opcua/encoding/extension_object.h"
#include "opcua/encoding/guid.h"
#include "opcua/encoding/localized_text.h"
#include "opcua/encoding/node_id.h"
#include "opcua/encoding/primitives.h"
#include "opcua/encoding/qualified_name.h"
#include "opcua/encoding/status_code.h"
#include "opcua/encoding/string_types.h"
#include "opcua/encoding/variant.h"
#include "opcua/encoding/writer.h"
