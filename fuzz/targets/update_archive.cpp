// The update package: a zip archive from the download address, unpacked the
// way the installer does it (into a folder of its own beside the archive),
// with every entry name the archive holds. The folder is removed after each
// input.

#include "QtFuzzSupport.h"

#include "core/update/UpdateInstaller.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <stdexcept>

using namespace corvanet;
using namespace fuzzsupport;

namespace {

// Small enough to keep a run fast, large enough for the seeds.
constexpr qint64 kFuzzMaxBytes = 4 * 1024 * 1024;

bool below(const QString &root, const QString &path)
{
    return path.startsWith(root + QLatin1Char('/'));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    startQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/corvanet-fuzz-update-XXXXXX"));
    fuzzExpect(work.isValid(), "a work folder can be made");
    const QString archive = work.filePath(QStringLiteral("corvanet-26.8.0.zip"));
    {
        QFile file(archive);
        fuzzExpect(file.open(QIODevice::WriteOnly), "the archive can be written");
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    const QString unpackDir = work.filePath(QStringLiteral("package"));

    QString package;
    bool unpacked = true;
    try {
        package = UpdateInstaller::unzipFile(archive, unpackDir, QStringLiteral(".deb"), kFuzzMaxBytes);
    } catch (const std::runtime_error &) {
        unpacked = false; // the update ends with the error reported
    }

    // Whatever the entries are named, nothing lands outside the unpack folder
    // and the archive itself stays as it was.
    const QString root = QFileInfo(work.path()).canonicalFilePath();
    const QString unpackRoot = root + QStringLiteral("/package");
    qint64 total = 0;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        fuzzExpect(!info.isSymLink(), "no entry becomes a link", str(path));
        if (path == root + QStringLiteral("/corvanet-26.8.0.zip"))
            continue;
        fuzzExpect(path == unpackRoot || below(unpackRoot, path), "nothing lands outside the unpack folder", str(path));
        if (info.isFile())
            total += info.size();
    }
    fuzzExpect(QFileInfo(archive).size() == qint64(size), "the archive is left alone");
    fuzzExpect(total <= kFuzzMaxBytes, "no more than the limit is written", std::to_string(total));

    if (unpacked && !package.isEmpty()) {
        const QFileInfo info(package);
        fuzzExpect(info.isFile(), "the package is a file", str(package));
        fuzzExpect(below(unpackRoot, info.canonicalFilePath()), "the package is inside the unpack folder",
                   str(package));
        fuzzExpect(package.endsWith(QLatin1String(".deb"), Qt::CaseInsensitive), "the package has the suffix",
                   str(package));
    }
    return 0;
}
