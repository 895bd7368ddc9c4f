"""An SSH server with unusual behaviour for the client's tests (run with /usr/bin/python3).

It listens on 127.0.0.1 on a port the kernel chooses, prints
    HOSTKEY <type> <base64>
    PORT <number>
on standard output once it accepts connections, and runs until it is
terminated. Options (see tests/support/asyncssh_server_fixture.hpp):

    --auth none|password|kbdint|publickey|nomethods
                                            the one method offered ("none": no authentication,
                                            "nomethods": authentication needed but no method offered)
    --user NAME --password SECRET           the accepted user and password (password, kbdint)
    --prompt TEXT                           a keyboard-interactive prompt (repeatable); a non-empty
                                            prompt expects the password, an empty one an empty answer
    --authorized-keys FILE                  OpenSSH authorized_keys file (publickey)
    --refuse-channels                       every channel open is refused
    --channel-delay SECONDS                 channel opens are answered (refused or accepted) only
                                            after this time
    --close-after-auth                      the connection is closed right after authentication
    --kex LIST --host-key-algs LIST         comma-separated algorithm lists; an RSA host key is used
                                            when the host-key list names only RSA algorithms
    --interactive                           session channels with a terminal are served (below)
    --banner TEXT                           sent when authentication begins, half a second before
                                            the server answers the first request
    --endless-kbdint                        every keyboard-interactive answer gets another question
    --flood banners|global-requests|channel-requests
                                            after authentication: banners (4200 of 16000 bytes, then
                                            a disconnect "4200 banners sent"); or, reading nothing
                                            more (on a receive buffer of 64 KiB), requests that want
                                            a reply, without end: global ones, or on every
                                            direct-tcpip channel (which then connects nowhere)

Channels that are not refused: direct-tcpip opens connect to their destination;
session channels are refused as asyncssh does by default. With --interactive a
shell session on a terminal is served instead; it writes, each on a line ended
by CR LF:
    READY <cols> <rows> AUTH <n>   at its start: the terminal's size and the number
                                   of password attempts of the connection
    GOT <hex>                      for every chunk of bytes received
    WINCH <cols> <rows>            for every window-change request
and ends with exit status 0 when it receives the byte "q".
"""

import argparse
import asyncio
import socket
import warnings

warnings.filterwarnings("ignore")

import asyncssh  # noqa: E402
from asyncssh.packet import Boolean, String  # noqa: E402


def parse_args():
    parser = argparse.ArgumentParser()
    parser.add_argument("--auth", choices=["none", "password", "kbdint", "publickey", "nomethods"], default="password")
    parser.add_argument("--user", default="tester")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--prompt", action="append")
    parser.add_argument("--authorized-keys")
    parser.add_argument("--refuse-channels", action="store_true")
    parser.add_argument("--channel-delay", type=float, default=0)
    parser.add_argument("--close-after-auth", action="store_true")
    parser.add_argument("--kex")
    parser.add_argument("--host-key-algs")
    parser.add_argument("--interactive", action="store_true")
    parser.add_argument("--banner")
    parser.add_argument("--endless-kbdint", action="store_true")
    parser.add_argument("--flood", choices=["banners", "global-requests", "channel-requests"])
    return parser.parse_args()


FLOOD_BANNERS = 4200


async def flood_banners(conn):
    await asyncio.sleep(0)  # after the success message
    text = "b" * 16000
    for i in range(FLOOD_BANNERS):
        conn.send_packet(asyncssh.constants.MSG_USERAUTH_BANNER, String(text), String(""))
        if i % 100 == 0:
            await asyncio.sleep(0)
    # asyncssh's disconnect drops what is not written yet: close only once all is.
    conn._send_disconnect(asyncssh.DISC_BY_APPLICATION, f"{FLOOD_BANNERS} banners sent", "")
    while conn._transport is not None and conn._transport.get_write_buffer_size() > 0:
        await asyncio.sleep(0.01)
    conn._force_close(None)


async def flood_requests(conn, send_request):
    """Sends requests that want a reply, reading nothing, until the client goes (at most a minute)."""
    loop = asyncio.get_event_loop()
    transport = conn._transport
    transport.pause_reading()
    deadline = loop.time() + 60
    while conn._transport is not None and not transport.is_closing() and loop.time() < deadline:
        for _ in range(500):
            send_request()
        await asyncio.sleep(0)


class FloodingTCPSession(asyncssh.SSHTCPSession):
    def __init__(self, conn):
        super().__init__()
        self._conn = conn
        self._chan = None

    def connection_made(self, chan):
        self._chan = chan

    def session_started(self):
        asyncio.ensure_future(flood_requests(
            self._conn, lambda: self._chan._send_request(b"flood@holvex.test", want_reply=True)))


class InteractiveSession(asyncssh.SSHServerSession):
    def __init__(self, server):
        self._server = server
        self._size = (0, 0)

    def connection_made(self, chan):
        self._chan = chan

    def pty_requested(self, term_type, term_size, term_modes):
        self._size = term_size[:2]
        return True

    def shell_requested(self):
        return True

    def session_started(self):
        cols, rows = self._size
        self._chan.write(f"READY {cols} {rows} AUTH {self._server.password_attempts}\r\n".encode())

    def data_received(self, data, datatype):
        self._chan.write(f"GOT {data.hex()}\r\n".encode())
        if b"q" in data:
            self._chan.exit(0)

    def terminal_size_changed(self, width, height, pixwidth, pixheight):
        self._chan.write(f"WINCH {width} {height}\r\n".encode())


def make_server_class(args):
    prompts = args.prompt if args.prompt is not None else ["Password: "]

    class Server(asyncssh.SSHServer):
        def connection_made(self, conn):
            self._conn = conn
            self.password_attempts = 0

        async def begin_auth(self, username):
            if args.banner:
                self._conn.send_auth_banner(args.banner)
                await asyncio.sleep(0.5)
            return args.auth != "none"

        def password_auth_supported(self):
            return args.auth == "password"

        def validate_password(self, username, password):
            self.password_attempts += 1
            return username == args.user and password == args.password

        def kbdint_auth_supported(self):
            return args.auth == "kbdint"

        def get_kbdint_challenge(self, username, lang, submethods):
            return ("", "", "", [(p, False) for p in prompts])

        def validate_kbdint_response(self, username, responses):
            if args.endless_kbdint:
                return ("", "", "", [(p, False) for p in prompts])
            expected = [args.password if p else "" for p in prompts]
            return username == args.user and list(responses) == expected

        def public_key_auth_supported(self):
            return args.auth == "publickey"

        def auth_completed(self):
            if args.close_after_auth:
                asyncio.get_event_loop().call_soon(self._conn.close)
            if args.flood == "banners":
                asyncio.ensure_future(flood_banners(self._conn))
            elif args.flood == "global-requests":
                asyncio.ensure_future(flood_requests(self._conn, lambda: self._conn.send_packet(
                    asyncssh.constants.MSG_GLOBAL_REQUEST, String(b"flood@holvex.test"), Boolean(True))))

        def connection_requested(self, dest_host, dest_port, orig_host, orig_port):
            if args.channel_delay:
                return self._answer_later(dest_host, dest_port)
            if args.refuse_channels:
                raise asyncssh.ChannelOpenError(asyncssh.OPEN_ADMINISTRATIVELY_PROHIBITED,
                                                "channel refused by test server")
            if args.flood == "channel-requests":
                return FloodingTCPSession(self._conn)
            return True

        async def _answer_later(self, dest_host, dest_port):
            await asyncio.sleep(args.channel_delay)
            if args.refuse_channels:
                raise asyncssh.ChannelOpenError(asyncssh.OPEN_ADMINISTRATIVELY_PROHIBITED,
                                                "channel refused by test server")
            return await self._conn.forward_connection(dest_host, dest_port)

        def session_requested(self):
            if args.refuse_channels:
                raise asyncssh.ChannelOpenError(asyncssh.OPEN_ADMINISTRATIVELY_PROHIBITED,
                                                "channel refused by test server")
            if args.interactive:
                return InteractiveSession(self)
            return False

    return Server


async def main():
    args = parse_args()
    host_key_algs = args.host_key_algs.split(",") if args.host_key_algs else None
    rsa_only = host_key_algs and all(a.startswith("rsa-") or a == "ssh-rsa" for a in host_key_algs)
    host_key = asyncssh.generate_private_key("ssh-rsa" if rsa_only else "ssh-ed25519")
    options = {}
    if args.kex:
        options["kex_algs"] = args.kex.split(",")
    server_keys = asyncssh.load_keypairs([host_key])
    if host_key_algs:
        # asyncssh offers every algorithm a key can sign with; narrow it down.
        server_keys[0].host_key_algorithms = [a.encode() for a in host_key_algs]
    if args.auth == "publickey":
        options["authorized_client_keys"] = args.authorized_keys
    if args.interactive:
        options["encoding"] = None
    server = await asyncssh.create_server(make_server_class(args), "127.0.0.1", 0,
                                          server_host_keys=server_keys, **options)
    if args.flood in ("global-requests", "channel-requests"):
        # A receive buffer that does not grow: the replies it does not read wait on the client's side.
        server.sockets[0].setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 32768)
    port = server.sockets[0].getsockname()[1]
    public = host_key.export_public_key("openssh").decode().split()
    print(f"HOSTKEY {public[0]} {public[1]}", flush=True)
    print(f"PORT {port}", flush=True)
    await asyncio.Event().wait()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
