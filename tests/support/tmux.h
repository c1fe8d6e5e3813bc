// tmux on a private server of the test's own, for every test that reads a real terminal: one
// runner of its commands, and the end of a server that leaves no socket file behind.
#pragma once

#include <string>
#include <vector>

// Runs tmux on server `server` with `args`; returns what it printed.
std::string Tmux(const std::string& server, const std::vector<std::string>& args);
bool HaveTmux();
// Ends the server and its sessions and removes its socket file.
void TmuxKillServer(const std::string& server);
