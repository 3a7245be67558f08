#include "UnitMain.h"
#include "application.h"
#include "program_settings.h"

int main(int argc, char** argv) {
  TervaloApplication app(argc, argv);
  TFrmMain FrmMain(GetProgramDir());
  // A failure in the creation sequence before showing leaves the window hidden; it shows now.
  if (!FrmMain.isVisible()) FrmMain.show();
  return app.exec();
}
