"""kavolin-cli's UPnP port mapping against a gateway responder of the test's own on
127.0.0.1, handed to it by its root description URL (no multicast is sent).

    python3 test_upnp.py CASE     (KAVOLIN_CLI names the kavolin-cli executable)

Cases: upnp_mapping.
"""

import os

import kvtest
from igd_responder import IgdResponder
from kvtest import Cli, make_payload, make_torrent, wait_for


def case_upnp_mapping(ws):
    # The listening port is already forwarded by someone else: the program maps the next
    # external port to its own, and its orderly exit removes exactly that mapping.
    igd = IgdResponder(ws)
    port = kvtest.free_port()
    igd.preset(port)
    seed_dir = ws.path("seed")
    make_payload(seed_dir, {"data/a.bin": 100_000})
    torrent = ws.path("t.torrent")
    make_torrent(os.path.join(seed_dir, "data"), torrent)
    cli = Cli(ws, "cli", [torrent], seed_dir, port=port,
              extra=["--set", "upnp=1", "--upnp-root-url", igd.root_url])
    cli.wait_listening()

    def mapped():
        return port + 1 in igd.snapshot()[0]
    wait_for("the mapping", mapped, 30)
    mappings, actions = igd.snapshot()
    assert mappings[port + 1] == ("127.0.0.1", port, "Kavolin"), mappings
    assert mappings[port][2] == "someone else", mappings

    assert cli.stop() == 0
    mappings, actions = igd.snapshot()
    assert list(mappings) == [port], mappings
    assert actions[-1] == ("DeletePortMapping", port + 1), actions
    assert actions.count(("AddPortMapping", port + 1)) == 1, actions


if __name__ == "__main__":
    kvtest.run_case(globals())
