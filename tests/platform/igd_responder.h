// A small Internet Gateway Device for the port mapping tests: an HTTP server on a loopback
// address that serves a root description with one WANIPConnection service and answers its
// SOAP actions (GetExternalIPAddress, GetSpecificPortMappingEntry, AddPortMapping,
// DeletePortMapping) from a table of TCP mappings. It records every action it answers, and
// it can hold the requests that change the table until the test lets them go.
//
// One connection at a time, one request per connection, as the library sends them.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/upnp.h"

namespace kv::test {

// Owns a listening socket and one serving thread started by the constructor. That thread and the
// test's calls share mappings_, actions_ and the hold flags, all guarded by mutex_.
class IgdResponder {
  public:
    // Stored under its external port; these are the values GetSpecificPortMappingEntry reports
    // back.
    struct Mapping {
        std::string client;
        uint16_t internal_port = 0;
        std::string description;
    };

    // Listens on 127.0.0.1, or on ::1 with `ipv6`.
    explicit IgdResponder(bool ipv6 = false) : ipv6_(ipv6) {
        listener_ = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage address{};
        socklen_t length = 0;
        if (ipv6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&address);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            length = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&address);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof *a;
        }
        // The zeroed address carries port 0, so the kernel picks a free port and getsockname reads
        // it back. On any failure, including a failed socket(), the constructor returns with port_
        // still 0 and no thread, which ok() reports.
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(listener_, 8) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                           : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
        // The thread starts only after port_ and listener_ are ready.
        thread_ = std::thread([this] { Serve(); });
    }

    ~IgdResponder() {
        stop_ = true;
        // A request parked on a hold in Answer must be woken first. Serve checks stop_ only
        // between connections, so join would otherwise wait forever.
        ReleaseChanges();
        if (thread_.joinable()) thread_.join();
        // Closed after join, so the serving thread never polls a closed descriptor.
        if (listener_ >= 0) close(listener_);
    }

    bool ok() const { return port_ != 0; }

    std::string root_url() const {
        const std::string host = ipv6_ ? "[::1]" : "127.0.0.1";
        // The IPv6 literal is bracketed so the port can follow it in the URL.
        return "http://" + host + ":" + std::to_string(port_) + "/rootDesc.xml";
    }

    // A mapping made by someone else.
    void Preset(uint16_t external_port, const Mapping& mapping) {
        std::lock_guard lock(mutex_);
        mappings_[external_port] = mapping;
    }

    std::map<uint16_t, Mapping> mappings() const {
        std::lock_guard lock(mutex_);
        return mappings_;
    }

    // "Action port" for every SOAP action answered, in order, and "GET /rootDesc.xml" for
    // every fetch of the description.
    std::vector<std::string> actions() const {
        std::lock_guard lock(mutex_);
        return actions_;
    }

    size_t CountActions(const std::string& name) const {
        size_t n = 0;
        for (const std::string& a : actions())
            n += a.rfind(name + " ", 0) == 0;
        return n;
    }

    // AddPortMapping and DeletePortMapping requests wait from now on until ReleaseChanges().
    void HoldChanges() {
        std::lock_guard lock(mutex_);
        hold_changes_ = true;
    }
    // The flag is cleared under the lock and the notify follows outside it. The waiter rechecks
    // hold_changes_ under the lock, so no wakeup is lost.
    void ReleaseChanges() {
        {
            std::lock_guard lock(mutex_);
            hold_changes_ = false;
        }
        released_.notify_all();
    }
    // A request is waiting for ReleaseChanges().
    bool ChangeWaiting() const {
        std::lock_guard lock(mutex_);
        return change_waiting_;
    }

  private:
    void Serve() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            // The 50 ms timeout keeps the loop rechecking stop_, so an idle responder lets the
            // destructor's join finish quickly.
            if (poll(&p, 1, 50) <= 0) continue;
            const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            timeval timeout{5, 0};
            // A 5 s receive timeout ends a stalled connection, since the single thread serves
            // nothing else meanwhile.
            setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            std::string request;
            if (ReadRequest(connection, request)) {
                const std::string reply = Answer(request);
                size_t sent = 0;
                // send may take only part of the reply, so the loop resumes where it stopped and
                // gives up on an error. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
                while (sent < reply.size()) {
                    const ssize_t n =
                        send(connection, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
                    if (n <= 0) break;
                    sent += static_cast<size_t>(n);
                }
            }
            close(connection);
        }
    }

    // Returns true once the header block and as many body bytes as Content-Length names have
    // arrived. Returns false on close, error, timeout, or once more than 1 MiB has been buffered.
    static bool ReadRequest(int connection, std::string& request) {
        char buffer[4096];
        for (;;) {
            const size_t end = request.find("\r\n\r\n");
            if (end != std::string::npos) {
                // The "0" prefix turns a missing length into zero instead of a stoul exception;
                // "Content-Length: 12" gives stoul("012") = 12.
                const size_t body_size = std::stoul("0" + Header(request, "content-length"));
                if (request.size() >= end + 4 + body_size) return true;
            }
            const ssize_t n = recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0 || request.size() > (1 << 20)) return false;
            request.append(buffer, static_cast<size_t>(n));
        }
    }

    // The value of a header (name in lower case), trimmed; empty when absent.
    static std::string Header(const std::string& request, const std::string& name) {
        // Matching runs on a lower-cased copy of the header block. Lowering keeps every offset, so
        // the value is then cut from the original request at the same position.
        std::string lower = request.substr(0, request.find("\r\n\r\n"));
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const size_t at = lower.find("\r\n" + name + ":");
        if (at == std::string::npos) return {};
        // Adding 3 skips the leading CRLF and the colon. For "content-length" found at 40, the
        // value starts at 40 + 14 + 3 = 57.
        size_t begin = at + name.size() + 3;
        const size_t end = request.find("\r\n", begin);
        while (begin < end && (request[begin] == ' ' || request[begin] == '\t'))
            ++begin;
        return request.substr(begin, end - begin);
    }

    // Returns the text between the first <name> and the next </name>, or empty when either tag is
    // absent. A tag with attributes or a namespace prefix does not match.
    static std::string Element(const std::string& body, const std::string& name) {
        const size_t begin = body.find("<" + name + ">");
        if (begin == std::string::npos) return {};
        const size_t from = begin + name.size() + 2;
        const size_t end = body.find("</" + name + ">", from);
        return end == std::string::npos ? std::string() : body.substr(from, end - from);
    }

    // Connection: close fits the one-request-per-connection loop in Serve.
    static std::string Http(const char* status, const std::string& body) {
        return std::string("HTTP/1.1 ") + status +
               "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    }

    static std::string Envelope(const std::string& inner) {
        return "<?xml version=\"1.0\"?>\r\n<s:Envelope "
               "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
               "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>" +
               inner + "</s:Body></s:Envelope>\r\n";
    }

    // The reply element is the action name plus "Response", in the service namespace.
    static std::string Success(const std::string& action, const std::string& values) {
        return Http("200 OK", Envelope("<u:" + action + "Response xmlns:u=\"" + kService + "\">" +
                                       values + "</u:" + action + "Response>"));
    }

    // Sent with HTTP 500. The numeric code goes inside the UPnPError detail, next to its text.
    static std::string Fault(int code, const char* text) {
        return Http("500 Internal Server Error",
                    Envelope("<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError"
                             "</faultstring><detail><UPnPError "
                             "xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
                             std::to_string(code) + "</errorCode><errorDescription>" + text +
                             "</errorDescription></UPnPError></detail></s:Fault>"));
    }

    std::string Answer(const std::string& request) {
        if (request.rfind("GET /rootDesc.xml ", 0) == 0) {
            std::lock_guard lock(mutex_);
            actions_.push_back("GET /rootDesc.xml");
            return Http("200 OK", kDescription);
        }
        // Only the control URL from the description takes actions; any other request gets 404 and
        // is not recorded.
        if (request.rfind("POST /ctl/IPConn ", 0) != 0) return Http("404 Not Found", "");
        std::string action = Header(request, "soapaction");
        if (!action.empty() && action.front() == '"') action = action.substr(1);
        if (!action.empty() && action.back() == '"') action.pop_back();
        // The quotes and everything up to '#' are dropped from the SOAPAction value. With no '#',
        // npos + 1 wraps to 0 and the whole value stays.
        action = action.substr(action.find('#') + 1);
        const std::string body = request.substr(request.find("\r\n\r\n") + 4);
        const std::string port_text = Element(body, "NewExternalPort");
        // A missing port element gives port 0 rather than an exception.
        const auto port = static_cast<uint16_t>(std::stoul("0" + port_text));
        const bool tcp = Element(body, "NewProtocol") == "TCP";

        std::unique_lock lock(mutex_);
        // The action is recorded before any hold, so a test can see a held change in actions()
        // while it still waits.
        actions_.push_back(action + " " + port_text);
        if (action == "AddPortMapping" || action == "DeletePortMapping") {
            change_waiting_ = true;
            // wait releases mutex_ while parked, so actions(), mappings() and ChangeWaiting()
            // still answer from the test thread.
            released_.wait(lock, [this] { return !hold_changes_; });
            change_waiting_ = false;
        }
        if (action == "GetExternalIPAddress") {
            return Success(action, "<NewExternalIPAddress>192.0.2.1</NewExternalIPAddress>");
        }
        if (action == "GetSpecificPortMappingEntry") {
            const auto found = mappings_.find(port);
            // Non-TCP lookups never match, since the table holds only TCP mappings.
            if (!tcp || found == mappings_.end()) return Fault(714, "NoSuchEntryInArray");
            const Mapping& m = found->second;
            return Success(action, "<NewInternalPort>" + std::to_string(m.internal_port) +
                                       "</NewInternalPort><NewInternalClient>" + m.client +
                                       "</NewInternalClient><NewEnabled>1</NewEnabled>"
                                       "<NewPortMappingDescription>" +
                                       m.description +
                                       "</NewPortMappingDescription>"
                                       "<NewLeaseDuration>0</NewLeaseDuration>");
        }
        if (action == "AddPortMapping") {
            // Port 0 and an external port already in the table both fault, so an existing mapping
            // is never overwritten.
            if (!tcp || port == 0 || mappings_.count(port))
                return Fault(718, "ConflictInMappingEntry");
            Mapping m;
            m.client = Element(body, "NewInternalClient");
            m.internal_port =
                static_cast<uint16_t>(std::stoul("0" + Element(body, "NewInternalPort")));
            m.description = Element(body, "NewPortMappingDescription");
            mappings_[port] = m;
            return Success(action, "");
        }
        if (action == "DeletePortMapping") {
            // erase returns how many entries it removed, so zero means no such mapping.
            if (!tcp || mappings_.erase(port) == 0) return Fault(714, "NoSuchEntryInArray");
            return Success(action, "");
        }
        // Any other action, including an empty SOAPAction, gets this fault.
        return Fault(401, "Invalid Action");
    }

    static constexpr const char* kService = "urn:schemas-upnp-org:service:WANIPConnection:1";
    // The WANIPConnection service sits two devices deep, and its controlURL is the one path Answer
    // accepts. The other service's URLs get 404.
    static constexpr const char* kDescription =
        "<?xml version=\"1.0\"?>\r\n"
        "<root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
        "<specVersion><major>1</major><minor>0</minor></specVersion><device>"
        "<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>"
        "<friendlyName>test gateway</friendlyName><deviceList><device>"
        "<deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>"
        "<serviceList><service>"
        "<serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1</serviceType>"
        "<serviceId>urn:upnp-org:serviceId:WANCommonIFC1</serviceId>"
        "<controlURL>/ctl/CommonIfCfg</controlURL><eventSubURL>/evt/CommonIfCfg</eventSubURL>"
        "<SCPDURL>/WANCfg.xml</SCPDURL></service></serviceList><deviceList><device>"
        "<deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>"
        "<serviceList><service>"
        "<serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
        "<serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId>"
        "<controlURL>/ctl/IPConn</controlURL><eventSubURL>/evt/IPConn</eventSubURL>"
        "<SCPDURL>/WANIPCn.xml</SCPDURL></service></serviceList></device></deviceList>"
        "</device></deviceList></device></root>\r\n";

    const bool ipv6_;
    int listener_ = -1;
    uint16_t port_ = 0;
    // Written by the destructor and read by Serve without taking mutex_.
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    // Both flags are guarded by mutex_; released_ waits on hold_changes_.
    bool hold_changes_ = false;
    bool change_waiting_ = false;
    std::map<uint16_t, Mapping> mappings_;
    std::vector<std::string> actions_;
};

// Polls until done() holds; false after 20 s.
inline bool WaitFor(const std::function<bool()>& done) {
    // Checks done() before sleeping, so a condition that already holds returns true at once; it
    // then polls every 5 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The mapping's request thread has ended.
inline bool UpnpRequestEnds() {
    // Polls UpnpBusy until it reports false; the result is false if it is still busy when
    // WaitFor's 20 s run out.
    return WaitFor([] { return !UpnpBusy(); });
}

}  // namespace kv::test
