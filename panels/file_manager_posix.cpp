#include "panels/file_manager.h"

#include <QDesktopServices>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QUrl>

namespace {

// The handler of file: addresses.
class QuietOpener : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
public slots:
    void open(const QUrl& url)
    {
        const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
        if (opener.isEmpty())
            return;
        QProcess process;
        process.setProgram(opener);
        process.setArguments({url.toLocalFile()});
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.startDetached();
    }
};

}  // namespace

void open_files_quietly()
{
    // Never destroyed: a handler must not go while it is registered, and it is for the program's life.
    static QuietOpener* const opener = new QuietOpener;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), opener, "open");
}

#include "file_manager_posix.moc"
