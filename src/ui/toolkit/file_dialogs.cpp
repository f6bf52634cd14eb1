/*
 * Wraps Qt's file and folder dialogs for callers that work in UTF-8 std::string and describe
 * filters as a flat list of description and pattern pairs. QtFileFilter and DefaultExtension turn
 * that list into Qt's filter string and a default suffix. The dialog functions use both, return
 * UTF-8 paths, and report a cancel with an empty result.
 */
#include "ui/toolkit/file_dialogs.h"

#include <QFileDialog>
#include <QStringList>

namespace kv {
namespace {

QString Utf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString LinuxPattern(std::string_view pattern) {
    QString out = Utf8(pattern);
    out.replace(QLatin1Char(';'), QLatin1Char(' '));
    // Semicolons become spaces and empty parts drop out, so "*.txt; *.log" becomes "*.txt *.log".
    QStringList parts = out.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (QString& part : parts) {
        // On Linux the pattern *.* would miss files without a dot, so it is widened to *.
        if (part == QLatin1String("*.*")) part = QStringLiteral("*");
    }
    return parts.join(QLatin1Char(' '));
}

std::string ToUtf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

}  // namespace

QString QtFileFilter(const std::vector<std::string_view>& pairs) {
    QStringList filters;
    // Pairs are read two at a time; an odd last element is ignored.
    for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
        QString description = Utf8(pairs[i]);
        // Qt reads the patterns from the parentheses; the description keeps its own text.
        description.replace(QStringLiteral("(*.*)"), QStringLiteral("(*)"));
        const QString pattern = LinuxPattern(pairs[i + 1]);
        // A description that names its own patterns in parentheses is kept as it is; otherwise
        // {"Torrents", "*.torrent"} gives "Torrents (*.torrent)".
        if (description.contains(QLatin1Char('('))) {
            filters << description;
        } else {
            filters << description + QStringLiteral(" (") + pattern + QLatin1Char(')');
        }
    }
    // Qt separates filters with double semicolons.
    return filters.join(QStringLiteral(";;"));
}

std::string DefaultExtension(const std::vector<std::string_view>& pairs) {
    if (pairs.size() < 2) return std::string();
    // Only the first pattern of the first pair counts: "*.torrent;*.txt" gives torrent, while
    // "*.*" gives nothing.
    const std::string_view pattern = pairs[1];
    const size_t star = pattern.find("*.");
    if (star == std::string_view::npos) return std::string();
    std::string_view extension = pattern.substr(star + 2);
    extension = extension.substr(0, extension.find_first_of("; "));
    if (extension == "*") return std::string();
    return std::string(extension);
}

std::vector<std::string> FileDialogOpen(QWidget* owner, const std::string& title,
                                        const std::vector<std::string_view>& filter,
                                        const std::string& folder, bool multiple) {
    QFileDialog dialog(owner, Utf8(title), Utf8(folder), QtFileFilter(filter));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    std::vector<std::string> chosen;
    // A cancelled dialog returns the empty list.
    if (dialog.exec() != QDialog::Accepted) return chosen;
    for (const QString& file : dialog.selectedFiles())
        chosen.push_back(ToUtf8(file));
    return chosen;
}

std::optional<std::string> FileDialogSave(QWidget* owner, const std::string& title,
                                          const std::vector<std::string_view>& filter,
                                          const std::string& path, bool confirm_overwrite) {
    QFileDialog dialog(owner, Utf8(title), QString(), QtFileFilter(filter));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Qt's option turns the confirmation off, so the flag is negated.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !confirm_overwrite);
    dialog.setFileMode(QFileDialog::AnyFile);
    const std::string extension = DefaultExtension(filter);
    // Qt appends this suffix when the typed name has none.
    if (!extension.empty()) dialog.setDefaultSuffix(Utf8(extension));
    dialog.selectFile(Utf8(path));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return ToUtf8(dialog.selectedFiles().front());
}

std::optional<std::string> FolderChooser(QWidget* owner, const std::string& title,
                                         const std::string& start) {
    const QString folder = QFileDialog::getExistingDirectory(owner, Utf8(title), Utf8(start),
                                                             QFileDialog::ShowDirsOnly);
    // getExistingDirectory reports a cancel with an empty path.
    if (folder.isEmpty()) return std::nullopt;
    return ToUtf8(folder);
}

}  // namespace kv
