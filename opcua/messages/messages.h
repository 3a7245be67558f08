#pragma once

// The service messages the client exchanges, with their binary encodings.
#include "opcua/messages/any_response.h"
#include "opcua/messages/attribute_messages.h"
#include "opcua/messages/endpoint_messages.h"
#include "opcua/messages/enums.h"
#include "opcua/messages/headers.h"
#include "opcua/messages/secure_channel_messages.h"
#include "opcua/messages/session_messages.h"
#include "opcua/messages/structure.h"
#include "opcua/messages/subscription_messages.h"
