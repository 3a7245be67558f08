#pragma once

#include <memory>
#include <string>

#include "opcua/com/com_object.h"

namespace opcua::com {

class UAEndpointDescriptor {
 public:
  void setUrlString(std::u16string url) { url_ = std::move(url); }
  const std::u16string& urlString() const { return url_; }

 private:
  std::u16string url_;
};

// Holds the node-id text as given; it is parsed when a call uses it.
class UANodeId {
 public:
  std::u16string setExpandedText(std::u16string text) {
    text_ = std::move(text);
    return text_;
  }
  const std::u16string& expandedText() const { return text_; }

 private:
  std::u16string text_;
};

class UANodeDescriptor {
 public:
  UANodeId& nodeId() { return nodeId_; }

 private:
  UANodeId nodeId_;
};

// The read-arguments object (interface _UAReadArguments).
class UAReadArguments : public ComObject {
 public:
  bool supports(const Guid& iid) const override { return iid == IID__UAReadArguments; }
  UAEndpointDescriptor& endpointDescriptor() { return endpoint_; }
  UANodeDescriptor& nodeDescriptor() { return node_; }

 private:
  UAEndpointDescriptor endpoint_;
  UANodeDescriptor node_;
};

// Creates a read-arguments object through the class registry, as a coclass wrapper does.
struct CoUAReadArguments {
  static std::shared_ptr<UAReadArguments> Create();
};

}  // namespace opcua::com
