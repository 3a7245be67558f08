// Creation through the class registry and the client's attach at its first call.
#include <gtest/gtest.h>

#include "loopback_socket.h"
#include "opcua/com.h"
#include "opcua/com/easy_ua_client_object.h"
#include "thrown.h"

namespace opcua::com {
namespace {

// Leaves the registry as the program finds it, whatever a test did to it.
class ClassRegistryTest : public ::testing::Test {
 protected:
  // The registry is shared by all tests, so each one has to undo its changes: a left-over active
  // object would be taken by the next client, and a class left unregistered or replaced would fail
  // the next Create.
  void TearDown() override {
    registry().revokeActiveObject(CLSID_EasyUAClient);
    registry().registerStandardClasses();
  }
  static ClassRegistry& registry() { return ClassRegistry::instance(); }

  // Copies the characters one by one into UTF-16 units, which is correct only because the URL is
  // pure ASCII.
  std::u16string refusedUrl() const {
    const std::string url = "opc.tcp://127.0.0.1:" + std::to_string(refused_.port()) + "/X";
    return std::u16string(url.begin(), url.end());
  }

  // Supplies the port that refuses connections. As a member it lives as long as the test, so the
  // expected texts can name its number.
  testsupport::RefusedPort refused_;
};

// Stands in for an object that can be created or found but offers no interface, which makes the
// query after creation fail.
class WithoutInterfaces : public ComObject {
 public:
  bool supports(const Guid&) const override { return false; }
};

// Every check goes through the accessors again, so a value survives only if the descriptors belong
// to the arguments object and are not copies made for each call.
TEST_F(ClassRegistryTest, ReadArgumentsAreCreatedAndKeepWhatTheyAreGiven) {
  auto arguments = CoUAReadArguments::Create();
  ASSERT_NE(arguments, nullptr);
  arguments->endpointDescriptor().setUrlString(u"opc.tcp://127.0.0.1:4980/X");
  EXPECT_EQ(arguments->nodeDescriptor().nodeId().setExpandedText(u"nsu=Local Items;s=A"),
            u"nsu=Local Items;s=A");
  EXPECT_EQ(arguments->endpointDescriptor().urlString(), u"opc.tcp://127.0.0.1:4980/X");
  EXPECT_EQ(arguments->nodeDescriptor().nodeId().expandedText(), u"nsu=Local Items;s=A");
}

TEST_F(ClassRegistryTest, UnregisteredClassFailsWithItsClassId) {
  // Only this class is taken out; registering the standard classes again below must bring it back.
  registry().unregisterClass(CLSID_UAReadArguments);
  const ComError e = testsupport::thrownBy<ComError>([] { CoUAReadArguments::Create(); });
  EXPECT_EQ(e.code(), REGDB_E_CLASSNOTREG);
  EXPECT_STREQ(e.what(),
               "Klasse nicht registriert, ClassID: {CDE1B34F-23EB-4664-913F-01B504828D77}");
  registry().registerStandardClasses();
  EXPECT_NE(CoUAReadArguments::Create(), nullptr);
}

TEST_F(ClassRegistryTest, ObjectWithoutTheInterfaceFails) {
  // Registering under an id already in use replaces the earlier factory, so Create succeeds in
  // making an object and fails only at the interface.
  registry().registerClass(CLSID_UAReadArguments,
                           [] { return std::make_shared<WithoutInterfaces>(); });
  const ComError e = testsupport::thrownBy<ComError>([] { CoUAReadArguments::Create(); });
  EXPECT_EQ(e.code(), E_NOINTERFACE);
  EXPECT_STREQ(e.what(), "Interface nicht unterstützt");
}

// The same client is used throughout. Its first call fails at the registry, the second attaches
// because the class is back, and the third works without the class because the object is already
// held. The kind of error tells which stage a call reached.
TEST_F(ClassRegistryTest, ClientAttachesAtItsFirstCallAndRetriesAfterAFailedAttach) {
  registry().unregisterClass(CLSID_EasyUAClient);
  TEasyUAClient client;  // creation alone does not look at the registry
  const ComError notRegistered =
      testsupport::thrownBy<ComError>([&] { client.Read(refusedUrl(), u"i=2258"); });
  EXPECT_EQ(notRegistered.code(), REGDB_E_CLASSNOTREG);
  EXPECT_STREQ(notRegistered.what(),
               "Klasse nicht registriert, ClassID: {54AFB0EA-9809-4D1D-AFBE-0EC164C59A45}");

  registry().registerStandardClasses();
  // Attached now: the failure comes from the network, not from the registry.
  const ComError refused =
      testsupport::thrownBy<ComError>([&] { client.ReadValue(refusedUrl(), u"i=2258"); });
  // Names the URL and the failed step but not the operation, so the text is the same for ReadValue
  // here and WriteValue below.
  const std::string expected =
      "Verbindung zu opc.tcp://127.0.0.1:" + std::to_string(refused_.port()) +
      "/X fehlgeschlagen (TCP connect): Verbindung abgelehnt, "
      "Status BadConnectionRejected (0x80AC0000); prüfen: Host= und Port= in der INI-Datei "
      "und ob der Server läuft";
  EXPECT_EQ(refused.what(), expected);
  // A failure from the OPC UA side carries its status as the error code, unchanged, so callers see
  // the same number as in the text.
  EXPECT_EQ(refused.code(), 0x80AC0000u);

  // Once attached the client keeps its object, registry or not.
  registry().unregisterClass(CLSID_EasyUAClient);
  EXPECT_EQ(testsupport::thrownBy<ComError>([&] {
              client.WriteValue(refusedUrl(), u"i=2258", Variant(1));
            }).what(),
            expected);
}

// With the class unregistered, creating an object would fail with REGDB_E_CLASSNOTREG. Any other
// error therefore shows that the call went through the active object and got as far as the refused
// port.
TEST_F(ClassRegistryTest, ClientTakesTheActiveObjectBeforeCreatingOne) {
  registry().registerActiveObject(CLSID_EasyUAClient, std::make_shared<EasyUAClientObject>());
  registry().unregisterClass(CLSID_EasyUAClient);
  TEasyUAClient client;
  EXPECT_NE(testsupport::thrownBy<ComError>([&] { client.Read(refusedUrl(), u"i=2258"); }).code(),
            REGDB_E_CLASSNOTREG);
}

// The class itself is still registered here, yet the client does not fall back to creating an
// object: an unsuitable active object fails the call.
TEST_F(ClassRegistryTest, ActiveObjectWithoutTheClientInterfaceFailsTheCall) {
  registry().registerActiveObject(CLSID_EasyUAClient, std::make_shared<WithoutInterfaces>());
  TEasyUAClient client;
  const ComError e = testsupport::thrownBy<ComError>([&] { client.Read(refusedUrl(), u"i=2258"); });
  EXPECT_EQ(e.code(), E_NOINTERFACE);
  EXPECT_STREQ(e.what(), "Interface nicht unterstützt");
}

}  // namespace
}  // namespace opcua::com
