// h8prog: the window program.
#include "app/Unit1.h"

int main(int argc, char** argv) {
    try {
        Application->Initialize(argc, argv);
        Application->Title = "H8/3664";
        Application->CreateForm(Form1);
        Application->Run();
    } catch (const Exception& e) {
        Application->ShowException(e);
    } catch (const std::exception& e) {
        Application->ShowException(Exception(e.what()));
    }
    return 0;
}
