// UPnP port mapping: asks the router to forward a TCP port to the listening port while the
// `upnp` setting is on, and removes that forwarding when the setting goes off, when the
// listening port changes and at exit.
//
// Each request runs on its own short-lived thread, because the router calls block for
// seconds, and at most one such thread runs at a time: a change of the setting or the port
// while one runs is picked up by the first UpnpCheck after it ends. A request first removes
// the mapping this program made (if any), then, for a port, looks for the first free
// external port from the listening port upwards (256 ports, stopping at 65535) and maps it.
// An external port mapped by anyone counts as taken, so a mapping left behind by an earlier
// run is skipped. A failed request reports 0 and is not retried until the setting or the
// port changes. No message is shown.
//
// The router is found by SSDP discovery, or, when a root description URL is set, through
// that URL alone, so no multicast is sent.
//
// Threads: UpnpCheck runs on the network thread (engine tick) and the user-interface thread
// (after SettingsApply); UpnpStop on the thread that runs the exit. The request thread takes
// no engine lock. The busy flag and the reported port are atomics any thread may read.
#pragma once

#include <cstdint>
#include <string>

namespace kv {

// Starts a request when none runs and `enabled` differs from the state of the last request:
// mapping `listen_port` when enabled, removing the mapping when not. Does nothing after
// UpnpStop.
void UpnpCheck(bool enabled, uint16_t listen_port);

// The listener was reopened: the next UpnpCheck maps the new port (removing the old one).
void UpnpListenerReopened();

// Exit: removes the mapping, once the request that may be running has ended; no mapping is
// made after it.
void UpnpStop();

// A request thread runs.
bool UpnpBusy();

// The external port of the last request's mapping, 0 for none (failed, or removed).
uint16_t UpnpReportedPort();

// Where the router's description is; empty (the default) means SSDP discovery.
void UpnpSetRootUrl(const std::string& url);

// Tests: back to the state at start, forgetting any mapping. No request may be running.
void UpnpResetForTest();

}  // namespace kv
