#pragma once

// The object model of the OPC UA client component, the one header the window includes.
#include "opcua/client/subscription_events.h"
#include "opcua/com/attribute_data.h"
#include "opcua/com/browse_listing.h"
#include "opcua/com/class_registry.h"
#include "opcua/com/com_error.h"
#include "opcua/com/easy_ua_client.h"
#include "opcua/com/guid.h"
#include "opcua/com/node_id_check.h"
#include "opcua/com/ole_date.h"
#include "opcua/com/read_arguments.h"
#include "opcua/com/shared_parameters.h"
#include "opcua/com/variant.h"
