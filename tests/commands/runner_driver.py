"""Drives holvex-commands through one scenario and checks its replies.

Usage: runner_driver.py RUNNER SCENARIO [ARGS...]. Exits 0 when every check
passed; prints the first failed check and exits 1 otherwise.
"""

import json
import queue
import socket
import subprocess
import sys
import threading
import time

LIMIT = 20.0


class Runner:
    started = []

    def __init__(self, exe, args):
        Runner.started.append(self)
        self.proc = subprocess.Popen([exe] + args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, bufsize=1)
        self.lines = queue.Queue()
        self.events = []
        self.replies = {}
        self.stderr = []
        self.next_id = 0
        threading.Thread(target=self._read, args=(self.proc.stdout, self.lines.put), daemon=True).start()
        threading.Thread(target=self._read, args=(self.proc.stderr, self.stderr.append), daemon=True).start()

    @staticmethod
    def _read(stream, put):
        for line in stream:
            put(line.rstrip("\n"))

    def _pump(self, deadline):
        try:
            line = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
        except queue.Empty:
            return False
        message = json.loads(line)
        if "event" in message:
            check(message["event"] == "app_event", line)
            self.events.append(message["payload"])
        else:
            self.replies[message["id"]] = message
        return True

    def send(self, cmd, args=None):
        self.next_id += 1
        call = {"id": self.next_id, "cmd": cmd}
        if args is not None:
            call["args"] = args
        self.proc.stdin.write(json.dumps(call) + "\n")
        self.proc.stdin.flush()
        return self.next_id

    def reply(self, call_id):
        deadline = time.monotonic() + LIMIT
        while call_id not in self.replies:
            check(self._pump(deadline), f"no reply to call {call_id}")
        return self.replies.pop(call_id)

    def call(self, cmd, args=None):
        return self.reply(self.send(cmd, args))

    def ok(self, cmd, args=None):
        reply = self.call(cmd, args)
        check("ok" in reply, f"{cmd}: {reply}")
        return reply["ok"]

    def err(self, cmd, args=None):
        reply = self.call(cmd, args)
        check("err" in reply, f"{cmd}: {reply}")
        return reply["err"]

    def wait_event(self, predicate):
        deadline = time.monotonic() + LIMIT
        while True:
            for event in self.events:
                if predicate(event):
                    return event
            check(self._pump(deadline), "the awaited event did not come; events: " + json.dumps(self.events))

    def eventually(self, cmd, predicate):
        deadline = time.monotonic() + LIMIT
        while time.monotonic() < deadline:
            value = self.ok(cmd)
            if predicate(value):
                return value
            time.sleep(0.02)
        fail(f"{cmd} never gave the awaited reply")

    def wait_log(self, predicate):
        deadline = time.monotonic() + LIMIT
        while time.monotonic() < deadline:
            found = [e for e in self.log_events() if predicate(e)]
            if found:
                return found[0]
            time.sleep(0.01)
        fail(f"the awaited log event did not come; logged: {self.log_events()}")

    def log_events(self):
        out = []
        for line in self.stderr:
            try:
                out.append(json.loads(line))
            except ValueError:
                pass
        return out

    def close(self):
        self.proc.stdin.close()
        code = self.proc.wait(timeout=LIMIT)
        deadline = time.monotonic() + 0.1
        while self._pump(deadline):
            pass
        check(code == 0, f"exit status {code}; stderr: {self.stderr}")


class CheckFailed(Exception):
    pass


def fail(text):
    raise CheckFailed(text)


def check(condition, text):
    if not condition:
        fail(text)


def eq(found, expected):
    check(found == expected, f"found {found!r}, expected {expected!r}")


def ssh_item(item_id, connection, ports=()):
    return {"forwardType": "ssh", "id": item_id, "name": item_id, "connectionId": connection,
            "forwards": [{"localPort": p, "remotePort": r} for p, r in ports]}


def kube_item(item_id, connection, forwards=()):
    return {"forwardType": "kubernetes", "id": item_id, "name": item_id, "connectionId": connection,
            "forwards": list(forwards)}


def scenario_commands(runner, project):
    r = Runner(runner, ["--project", project])
    eq(r.ok("config_get_settings"), {"startupUpdateCheck": True, "startupUpdateInstall": True,
                                      "enableUnsafeSsh": False})
    eq(r.err("GREET"), "command GREET not found")
    eq(r.err("validate_connection", {}),
       "invalid args `connection` for command `validate_connection`: "
       "command validate_connection missing required key connection")
    form = r.ok("config_get_project")
    eq(form["path"], project)
    eq(r.err("config_set_project", {"clientProject": {"name": "x", "path": project + ".other"}}),
       "project that is getting set is not the active project")
    form["connections"] = [
        {"type": "kubernetes", "id": "k1", "name": "cluster", "config": {"type": "infer"}},
        {"type": "ssh", "id": "s1", "name": "no hops", "connections": []},
    ]
    eq(r.ok("config_set_project", {"clientProject": form}), None)

    # Two calls in flight at once: both are answered.
    first = r.send("start_forwards", {"forwards": [ssh_item("wrong", "k1"), ssh_item("fails", "s1")]})
    second = r.send("get_active_forwards")
    check("ok" in r.reply(second), "get_active_forwards")
    reply = r.reply(first)["ok"]
    check(reply in ([], ["fails"]), f"start_forwards replied {reply}")
    event = r.wait_event(lambda e: e["payload"].get("fails", {}).get("type") == "error")
    eq(event["type"], "forwardsStatus")
    eq(list(event["payload"]["fails"].keys()), ["type", "error_name", "error"])
    check("wrong" not in event["payload"], "a missing connection gets no status")
    r.eventually("get_active_forwards", lambda ids: ids == [])
    r.wait_log(lambda e: e["target"] == "holvex_desktop::forward::commands"
               and e["fields"] == {"message": "forward error", "err": 'ConnectionNotFound("k1")'})
    r.wait_log(lambda e: e["target"] == "holvex_desktop" and e["fields"]["message"] == "forward error"
               and e["fields"]["id"] == '"fails"')

    events_before = len(r.events)
    changed = r.ok("config_change_project", {"projectPath": project + ".new", "newProject": True})
    eq(changed["name"], "project.holvex")
    eq(changed["connections"], [])
    eq(r.ok("get_active_forwards"), [])
    eq(r.ok("start_forwards", {"forwards": []}), [])
    eq(len(r.events), events_before + 1)
    eq(r.events[-1], {"type": "forwardsStatus", "payload": {}})
    r.close()


def echo_server():
    """A loopback echo server on a thread; returns its port."""
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(16)

    def serve(conn):
        with conn:
            while True:
                data = conn.recv(65536)
                if not data:
                    return
                conn.sendall(data)

    def accept():
        while True:
            conn, _ = server.accept()
            threading.Thread(target=serve, args=(conn,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    return server.getsockname()[1]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def echoes(port, payload, half_close=True):
    """Whether `payload` comes back; with half_close, followed by the end of stream."""
    with socket.create_connection(("127.0.0.1", port), timeout=LIMIT) as conn:
        conn.sendall(payload)
        if half_close:
            conn.shutdown(socket.SHUT_WR)
        got = b""
        while half_close or len(got) < len(payload):
            data = conn.recv(65536)
            if not data:
                break
            got += data
        return got == payload


def refused(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return False
    except ConnectionRefusedError:
        return True
    except ConnectionResetError:
        # Queued on a listener as it closed: the next try tells.
        return False


def status_of(event, item_id):
    return event["payload"].get(item_id, {}).get("type")


def scenario_ssh(runner, project, sshd_port):
    echo = echo_server()
    first_port, second_port = free_port(), free_port()
    r = Runner(runner, ["--project", project])
    form = r.ok("config_get_project")
    form["connections"] = [
        {"type": "ssh", "id": "s1", "name": "sshd", "connections": [
            {"host": "127.0.0.1", "port": int(sshd_port), "user": "root", "authentication": {"type": "sshagent"}}]},
        {"type": "ssh", "id": "s0", "name": "no hops", "connections": []},
        {"type": "kubernetes", "id": "k1", "name": "cluster", "config": {"type": "infer"}},
    ]
    eq(r.ok("config_set_project", {"clientProject": form}), None)

    eq(r.ok("start_forwards", {"forwards": [ssh_item("fwd", "s1", [(first_port, echo)])]}), ["fwd"])
    r.wait_event(lambda e: status_of(e, "fwd") == "active")
    check(echoes(first_port, b"through the tunnel" * 1000), "data through the first forward")

    # Requested again with another port: kept with its old definition. The
    # others start; the one without hops fails and drops out.
    reply = r.ok("start_forwards", {"forwards": [
        ssh_item("nohops", "s0"), ssh_item("fwd", "s1", [(second_port, echo)]), ssh_item("wrong", "k1"),
        ssh_item("second", "s1", [(second_port, echo)])]})
    eq(reply[0], "fwd")
    check(set(reply[1:]) <= {"nohops", "second"} and "second" in reply, f"reply {reply}")
    failed = r.wait_event(lambda e: status_of(e, "nohops") == "error")["payload"]["nohops"]
    eq(failed, {"type": "error", "error_name": "Connection error", "error": "connection error: No connections"})
    r.wait_event(lambda e: status_of(e, "second") == "active")
    r.eventually("get_active_forwards", lambda ids: ids == ["fwd", "second"])
    check(echoes(first_port, b"old definition"), "the kept forward still listens on its old port")
    check(echoes(second_port, b"second"), "data through the second forward")
    r.wait_log(lambda e: e["fields"].get("err") == 'ConnectionNotFound("k1")')

    # Validation of the same connections.
    eq(r.ok("validate_connection", {"connection": form["connections"][0]}), None)
    eq(r.err("validate_connection", {"connection": form["connections"][1]}), "No connections")

    events_before = len(r.events)
    r.ok("config_change_project", {"projectPath": project + ".new", "newProject": True})
    eq(r.ok("get_active_forwards"), [])
    deadline = time.monotonic() + LIMIT
    while not (refused(first_port) and refused(second_port)):
        check(time.monotonic() < deadline, "the listeners were not closed")
        time.sleep(0.02)
    eq(len(r.events), events_before)
    r.close()


def service_forward(service, port_id, local_port):
    return {"type": "service", "namespace": "default", "service": service,
            "ports": {port_id: {"localPort": local_port}}}


def scenario_kubernetes(runner, project, kubeconfig, viewer_kubeconfig):
    local_port = free_port()
    r = Runner(runner, ["--project", project])
    form = r.ok("config_get_project")
    cluster = {"type": "kubernetes", "id": "k1", "name": "cluster", "config": {"type": "path", "path": kubeconfig}}
    form["connections"] = [cluster]
    eq(r.ok("config_set_project", {"clientProject": form}), None)

    eq(r.ok("start_forwards", {"forwards": [kube_item("web", "k1", [service_forward("web", "http-TCP-80", local_port)])]}),
       ["web"])
    r.wait_event(lambda e: status_of(e, "web") == "active")
    check(echoes(local_port, b"into the pod" * 1000, half_close=False), "data through the pod port-forward")

    # A service that does not exist ends its forward at its first
    # connection; the other forward keeps running.
    nosuch_port = free_port()
    r.ok("start_forwards", {"forwards": [
        kube_item("web", "k1", [service_forward("web", "http-TCP-80", local_port)]),
        kube_item("nosuch", "k1", [service_forward("nosuch", "http-TCP-80", nosuch_port)])]})
    r.wait_event(lambda e: status_of(e, "nosuch") == "active")
    try:
        check(not echoes(nosuch_port, b"nobody", half_close=False), "a connection to a missing service")
    except ConnectionResetError:
        pass
    failed = r.wait_event(lambda e: status_of(e, "nosuch") == "error")["payload"]["nosuch"]
    eq(failed, {"type": "error", "error_name": "Forward error",
                "error": "forward error: service nosuch in namespace default not found"})
    r.eventually("get_active_forwards", lambda ids: ids == ["web"])
    check(echoes(local_port, b"still there", half_close=False), "the first forward goes on")

    eq(r.ok("validate_connection", {"connection": cluster}), None)
    viewer = dict(cluster, config={"type": "path", "path": viewer_kubeconfig})
    refusal = r.err("validate_connection", {"connection": viewer})
    check(refusal.startswith("namespaces is forbidden"), refusal)

    eq(r.ok("start_forwards", {"forwards": []}), [])
    deadline = time.monotonic() + LIMIT
    while not refused(local_port):
        check(time.monotonic() < deadline, "the listener was not closed")
        time.sleep(0.02)
    r.close()


def main():
    runner, scenario, *args = sys.argv[1:]
    try:
        globals()["scenario_" + scenario](runner, *args)
    except Exception as e:
        print("check failed:", e)
        for runner in Runner.started:
            print("runner's standard error:", *runner.stderr, sep="\n")
        sys.exit(1)


if __name__ == "__main__":
    main()
