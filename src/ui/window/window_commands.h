// The numbers of the main window's commands. Menu entries, toolbar buttons, accelerator keys
// and the tray menu all send one of these to MainWindow::Command().
//
// 20-36 are the torrent list's commands: they act on the list's selection and are passed on to
// it; the rest are the window's own.
#pragma once

#include "ui/torrent_list/torrent_list_commands.h"  // kFirstTorrentCommand, kLastTorrentCommand

namespace kv {

// Torrent commands the toolbar sends (the list runs them on its selection).
inline constexpr int kCmdTorrentStop = 20;
inline constexpr int kCmdTorrentStart = 22;
inline constexpr int kCmdTorrentRemove = 23;
inline constexpr int kCmdTorrentMoveUp = 27;
inline constexpr int kCmdTorrentMoveDown = 28;
inline constexpr int kCmdTorrentPause = 34;
inline constexpr int kCmdTorrentOpenFolder = 36;

inline constexpr int kCmdToggleTray = 60;
inline constexpr int kCmdResumeAll = 61;
inline constexpr int kCmdPauseAll = 62;
inline constexpr int kCmdExitFromTray = 63;
inline constexpr int kCmdExit = 64;
inline constexpr int kCmdAddTorrent = 65;
inline constexpr int kCmdAddTorrentAsk = 67;
inline constexpr int kCmdPreferences = 68;
inline constexpr int kCmdAbout = 69;
inline constexpr int kCmdWebPage = 70;
inline constexpr int kCmdCheckUpdates = 71;
inline constexpr int kCmdCreateTorrent = 72;
inline constexpr int kCmdAddFromUrl = 73;
inline constexpr int kCmdDebugInfo = 74;
inline constexpr int kCmdShowDetails = 75;
inline constexpr int kCmdShowToolbar = 76;
inline constexpr int kCmdShowStatus = 77;

// The program's web page (command 70).
inline constexpr char kWebPageUrl[] = "https://kavolin.org/";

}  // namespace kv
