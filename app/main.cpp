// h8prog: the window program.
#include "app/Startup.h"
#include "app/Unit1.h"

int main(int argc, char** argv) {
    try {
        InitializeApplication(argc, argv);
        Application->Title = "H8/3664";
        Application->CreateForm(Form1);
        CheckFonts();
        Application->Run();
        return EndStatus();
    } catch (const Exception& e) {
        Application->ShowException(e);
    } catch (const std::exception& e) {
        Application->ShowException(Exception(e.what()));
    }
    return 0;
}
