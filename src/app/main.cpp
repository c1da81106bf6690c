// Start-up: the application object, the three windows in their order, the event loop.

#include "about/form3.h"
#include "app/application.h"
#include "player/form1.h"
#include "soundfonts/form2.h"

int main(int argc, char** argv) {
    // Window captions come from the layouts; the name only labels the application.
    QCoreApplication::setApplicationName(QStringLiteral("Orvalin"));
    app::Application application(argc, argv);

    // The first window is the main window; the other two start hidden and only ever hide again.
    // They never keep the program running once the player window has closed.
    Form1 = new TForm1;
    Form2 = new TForm2;
    Form2->setAttribute(Qt::WA_QuitOnClose, false);
    Form3 = new TForm3;
    Form3->setAttribute(Qt::WA_QuitOnClose, false);
    Form1->show();

    const int result = QApplication::exec();
    delete Form3;
    delete Form2;
    delete Form1;
    return result;
}
