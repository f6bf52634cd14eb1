"""A small Internet Gateway Device on 127.0.0.1 for the port mapping tests.

It serves a root description with one WANIPConnection service and answers its SOAP actions
(GetExternalIPAddress, GetSpecificPortMappingEntry, AddPortMapping, DeletePortMapping) from a
table of TCP mappings, recording every action. Nothing is multicast: the program under test
is handed root_url directly.
"""

import re
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

SERVICE = "urn:schemas-upnp-org:service:WANIPConnection:1"

DESCRIPTION = """<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0">
<specVersion><major>1</major><minor>0</minor></specVersion>
<device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>
<friendlyName>test gateway</friendlyName>
<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>
<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>
<serviceList><service><serviceType>%s</serviceType>
<serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId>
<controlURL>/ctl/IPConn</controlURL><eventSubURL>/evt/IPConn</eventSubURL>
<SCPDURL>/WANIPCn.xml</SCPDURL></service></serviceList>
</device></deviceList></device></deviceList></device></root>
""" % SERVICE


def envelope(inner):
    return ('<?xml version="1.0"?>\r\n<s:Envelope '
            'xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>%s'
            '</s:Body></s:Envelope>\r\n' % inner)


def fault(code, text):
    return 500, envelope(
        '<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>'
        '<UPnPError xmlns="urn:schemas-upnp-org:control-1-0"><errorCode>%d</errorCode>'
        '<errorDescription>%s</errorDescription></UPnPError></detail></s:Fault>' % (code, text))


def success(action, values=""):
    return 200, envelope('<u:%sResponse xmlns:u="%s">%s</u:%sResponse>'
                         % (action, SERVICE, values, action))


class IgdResponder:
    def __init__(self, ws):
        self.lock = threading.Lock()
        self.mappings = {}  # external port: (client, internal port, description)
        self.actions = []   # (action, external port)
        responder = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def reply(self, status, body):
                data = body.encode()
                self.send_response(status)
                self.send_header("Content-Type", 'text/xml; charset="utf-8"')
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(data)

            def do_GET(self):
                if self.path == "/rootDesc.xml":
                    self.reply(200, DESCRIPTION)
                else:
                    self.reply(404, "")

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode()
                if self.path != "/ctl/IPConn":
                    self.reply(404, "")
                    return
                action = self.headers.get("SOAPAction", "").strip('"').split("#")[-1]
                self.reply(*responder.answer(action, body))

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.root_url = "http://127.0.0.1:%d/rootDesc.xml" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        ws.sessions.append(self)

    def answer(self, action, body):
        def arg(name):
            m = re.search(r"<%s>(.*?)</%s>" % (name, name), body, re.S)
            return m.group(1) if m else ""
        port = int(arg("NewExternalPort") or 0)
        tcp = arg("NewProtocol") == "TCP"
        with self.lock:
            self.actions.append((action, port))
            if action == "GetExternalIPAddress":
                return success(action, "<NewExternalIPAddress>192.0.2.1</NewExternalIPAddress>")
            if action == "GetSpecificPortMappingEntry":
                if not tcp or port not in self.mappings:
                    return fault(714, "NoSuchEntryInArray")
                client, internal, description = self.mappings[port]
                return success(action, "<NewInternalPort>%d</NewInternalPort><NewInternalClient>"
                               "%s</NewInternalClient><NewEnabled>1</NewEnabled>"
                               "<NewPortMappingDescription>%s</NewPortMappingDescription>"
                               "<NewLeaseDuration>0</NewLeaseDuration>"
                               % (internal, client, description))
            if action == "AddPortMapping":
                if not tcp or port == 0 or port in self.mappings:
                    return fault(718, "ConflictInMappingEntry")
                self.mappings[port] = (arg("NewInternalClient"), int(arg("NewInternalPort") or 0),
                                       arg("NewPortMappingDescription"))
                return success(action)
            if action == "DeletePortMapping":
                if not tcp or self.mappings.pop(port, None) is None:
                    return fault(714, "NoSuchEntryInArray")
                return success(action)
            return fault(401, "Invalid Action")

    def preset(self, port, client="192.168.1.77", internal=80, description="someone else"):
        with self.lock:
            self.mappings[port] = (client, internal, description)

    def snapshot(self):
        with self.lock:
            return dict(self.mappings), list(self.actions)

    def close(self):
        self.server.shutdown()
        self.server.server_close()
