// The update package: a zip archive from the download address, unpacked the
// way the installer does it (into a folder of its own beside the archive),
// with every entry name the archive holds. The folder is removed after each
// input.
//
// Input: the first byte picks the form. Even: the rest is the archive as it
// was downloaded. Odd: the rest lists entries, "name NUL content NUL ...",
// which are written into a well-formed archive first (stored or deflated by
// the byte's second bit), so that entry names are explored directly; the zip
// library itself is not instrumented and gives the fuzzer no guidance.

#include "QtFuzzSupport.h"

#include "core/update/UpdateInstaller.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

using namespace corvanet;
using namespace fuzzsupport;

namespace {

// Small enough to keep a run fast, large enough for the seeds.
constexpr qint64 kFuzzMaxBytes = 4 * 1024 * 1024;

// Writes the entries as a zip archive at `path`; false when the zip library
// refuses one (an empty name, say), which ends the input.
bool writeArchive(const QString &path, std::string_view entries, bool deflate)
{
    int err = 0;
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!archive)
        return false;
    bool ok = true;
    while (ok && !entries.empty()) {
        const auto [name, afterName] = splitInput(entries, std::string_view("\0", 1));
        const auto [content, rest] = splitInput(afterName, std::string_view("\0", 1));
        entries = rest;
        // The buffer is copied: libzip reads it only when the archive is
        // closed (and never takes an empty one, so none is made for it).
        void *copy = nullptr;
        if (!content.empty()) {
            copy = std::malloc(content.size());
            std::memcpy(copy, content.data(), content.size());
        }
        zip_source_t *source = zip_source_buffer(archive, copy, content.size(), 1);
        if (!source) {
            std::free(copy);
            ok = false;
            break;
        }
        const zip_int64_t index = zip_file_add(archive, std::string(name).c_str(), source, ZIP_FL_ENC_GUESS);
        if (index < 0) {
            zip_source_free(source);
            ok = false;
            break;
        }
        zip_set_file_compression(archive, zip_uint64_t(index), deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    }
    if (!ok) {
        zip_discard(archive);
        return false;
    }
    return zip_close(archive) == 0;
}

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
    if (size == 0)
        return 0;
    const QString archive = work.filePath(QStringLiteral("corvanet-26.8.0.zip"));
    const std::string_view rest = bytesOf(data + 1, size - 1);
    if (data[0] % 2 == 0) {
        QFile file(archive);
        fuzzExpect(file.open(QIODevice::WriteOnly), "the archive can be written");
        file.write(rest.data(), qint64(rest.size()));
    } else if (!writeArchive(archive, rest, data[0] & 2)) {
        return 0;
    }
    const qint64 archiveSize = QFileInfo(archive).size();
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
    fuzzExpect(QFileInfo(archive).size() == archiveSize, "the archive is left alone");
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
