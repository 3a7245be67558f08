/*
 * Checks how error codes and descriptions become the message of a ComError, and how class and
 * interface ids are written. operationError ties the first two together: it cleans the description
 * and, if nothing is left, takes the text that errorTextOfCode gives for the code.
 */
#include <gtest/gtest.h>

#include "opcua/com/com_error.h"
#include "opcua/com/guid.h"

namespace opcua::com {
namespace {

TEST(ErrorTextTest, CodesHaveGermanTextsElseTheOleForm) {
  struct Case {
    std::uint32_t code;
    const char* text;
  };
  // A code without a text of its own is shown as eight upper-case hex digits with leading zeros,
  // so 1 becomes 00000001. An OPC UA status such as 0x80340000 gets this form too, not its status
  // name.
  const Case cases[] = {
      {REGDB_E_CLASSNOTREG, "Klasse nicht registriert"},
      {E_NOINTERFACE, "Schnittstelle nicht unterstützt"},
      {E_FAIL, "Unbekannter Fehler"},
      {E_POINTER, "Ungültiger Zeiger"},
      {E_INVALIDARG, "Falscher Parameter"},
      {DISP_E_TYPEMISMATCH, "Typkonflikt"},
      {0x8004ABCD, "OLE-Fehler 8004ABCD"},
      {0x00000001, "OLE-Fehler 00000001"},
      {0x80340000, "OLE-Fehler 80340000"},
  };
  for (const Case& c : cases) EXPECT_EQ(errorTextOfCode(c.code), c.text) << c.code;
}

TEST(ErrorTextTest, CleanDescriptionDropsTrailingBlanksControlsAndFullStops) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Blanks, controls and full stops are dropped in any mixture from the end only: "Fehler...\t."
  // loses all five trailing characters, while a leading control or a full stop inside the text
  // stays.
  const Case cases[] = {
      {"Fehler.", "Fehler"},
      {"Fehler. \r\n", "Fehler"},
      {"Fehler...\t.", "Fehler"},
      {"z.B. mitten. Drin", "z.B. mitten. Drin"},
      {"\x01Anfang", "\x01Anfang"},
      {" . \n", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(cleanDescription(c.in), c.out) << c.in;
}

TEST(ErrorTextTest, OperationErrorFallsBackToTheCodesText) {
  EXPECT_STREQ(operationError(E_FAIL, "Lesen fehlgeschlagen.\r\n").what(), "Lesen fehlgeschlagen");
  // The description " ." is not empty but cleans to nothing, so the fallback has to be decided
  // after the cleaning.
  EXPECT_STREQ(operationError(E_FAIL, " .").what(), "Unbekannter Fehler");
  EXPECT_STREQ(operationError(0x80AB0000, "").what(), "OLE-Fehler 80AB0000");
  EXPECT_EQ(operationError(0x80AB0000, "").code(), 0x80AB0000u);
}

TEST(GuidTest, ClassAndInterfaceIdsRenderUpperCaseInBraces) {
  EXPECT_EQ(registryText(CLSID_EasyUAClient), "{54AFB0EA-9809-4D1D-AFBE-0EC164C59A45}");
  EXPECT_EQ(registryText(IID__EasyUAClient), "{910344C0-F2A0-42D2-A65E-F3800437F52A}");
  EXPECT_EQ(registryText(DIID__EasyUAClientEvents), "{C93C8EFE-A670-42BE-94B0-0D71D10B47C5}");
  EXPECT_EQ(registryText(CLSID_UAReadArguments), "{CDE1B34F-23EB-4664-913F-01B504828D77}");
  EXPECT_EQ(registryText(IID__UAReadArguments), "{9E47FE1B-4806-425E-A57C-C58BA8310951}");
  EXPECT_EQ(registryText(IID__UAAttributeData), "{BD5F0FD1-2C0A-4735-9A4C-3321ED35C123}");
}

}  // namespace
}  // namespace opcua::com
