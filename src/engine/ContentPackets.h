#pragma once
// Content packets: XML documents in a package set that ask an installation
// for registry values, a program group in the programs menu and shortcuts
// there and on the desktop. Each thing made is noted as an uninstall item,
// so the uninstall task and a roll-back can take it away again.
#include <string>
#include <vector>

#include "platform/Shortcut.h"
#include "task/Task.h"

namespace orv {

// Applies one content packet (the bytes of the package's payload). An empty
// packet does nothing at all. Everything placed is appended to placed in
// the order it was made. Throws, with the message for the protocol, when
// the packet is no XML document, when one of its items is refused (a name
// that would leave its folder, a registry value without a name), when a
// registry value cannot be written (its line then ends in the error mark),
// or when the maker's folder or the group folder cannot be created; a
// refused item stops the packet before anything is written.
// A shortcut item may also name its entries' icon ("Icon", a placeholder
// expanded like its target) and menu sections ("Categories", "Office;" when
// it names none).
// beforePlacing, when given, hears of each item before it is written.
void ProcessContentPacket(const std::string& packet, const TaskInput& input, TaskContext& context,
                          std::vector<PlacedItem>& placed, const BeforePlacing& beforePlacing = {});

// What an expanded value is used as. Packets are written with "\" between
// folder names; in a path they become this platform's separators, while
// in registry data every character after the folder is data and stays.
enum class ExpandAs { Path, Data };

// The value with its leading folder placeholder ({app}, {appdata},
// {appbackup}, {appupdate}) replaced by the folder, joined to the rest by
// one separator, without a trailing one. A value without a placeholder is
// returned as it is.
std::string ExpandPlaceholder(const std::string& value, const TaskFolders& folders, ExpandAs use);

// Creates a shortcut named linkFileName in folder that starts target with
// arguments, shown with look's icon in look's menu sections. False when it
// could not be made.
[[nodiscard]] bool CreateShortcut(const std::string& target, const std::string& linkFileName,
                                  const std::string& description, const std::string& folder,
                                  const std::string& arguments, const platform::ShellLinkLook& look = {});

}  // namespace orv
