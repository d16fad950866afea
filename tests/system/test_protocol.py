"""What a stranger, a script and a browser see of the agent's HTTP server."""

import hashlib
import subprocess
import unittest
import urllib.parse

from case import BUILD, SystemTest
from digest_client import DigestClient
from tree import AGENT_NAME, PASSWORD, Tree

CONTENT = bytes(range(256)) * 40


class ProtocolTest(SystemTest):
    @classmethod
    def setUpClass(cls):
        cls.tree = Tree(BUILD, [1])
        try:
            cls.tree.start()
            folder = cls.tree.folder / "files"
            folder.mkdir()
            path = folder / "odd name %41#.bin"
            path.write_bytes(CONTENT)
            cls.tree.publish([path], "Road", "label")
            cls.tree.wait_delivered({("label", path.name): hashlib.sha256(CONTENT).hexdigest()}, cls.tree.devices, 60)
            checksum = hashlib.md5(CONTENT).hexdigest()
            cls.url = f"/FileStore/downstream/Road/label/{checksum}/{urllib.parse.quote(path.name)}"
        except BaseException:
            cls.tree.close()
            raise
        cls.client = DigestClient(cls.tree.relays[0])

    @classmethod
    def tearDownClass(cls):
        try:
            codes = [agent.stop() for agent in cls.tree.agents]
        finally:
            cls.tree.close()
        assert codes == [0] * len(codes), codes

    def test_nothing_is_given_without_the_right_credentials(self):
        for target in (self.url, "/", "/FileStore/", "/no/such"):
            self.assertEqual(self.client.plain("GET", target)[0], 401, target)
        self.assertEqual(self.client.plain("POST", "/Action/AgentGetStatus", b"")[0], 401)
        wrong = DigestClient(self.tree.relays[0], password="wrong")
        self.assertEqual(wrong.request("GET", self.url)[0], 401)
        basic = {"Authorization": "Basic dHJlZTp0cmVlIHNlY3JldDsgd2l0aCAjc2lnbnM="}
        self.assertEqual(self.client.plain("GET", self.url, None, basic)[0], 401, "basic on a plain connection")

    def test_whole_file_ranges_and_head(self):
        status, headers, body = self.client.request("GET", self.url)
        self.assertEqual((status, body), (200, CONTENT))
        etag = headers["etag"]
        cases = {"bytes=0-0": CONTENT[:1], "bytes=100-": CONTENT[100:], "bytes=-10": CONTENT[-10:],
                 "bytes=10-19": CONTENT[10:20], f"bytes=10-{len(CONTENT) * 2}": CONTENT[10:]}
        for value, expected in cases.items():
            status, headers, body = self.client.request("GET", self.url, None, {"Range": value})
            self.assertEqual((status, body), (206, expected), value)
            begin = CONTENT.index(expected) if value != "bytes=-10" else len(CONTENT) - 10
            self.assertTrue(headers["content-range"].endswith(f"/{len(CONTENT)}"), (value, begin))
        self.assertEqual(self.client.request("GET", self.url, None, {"Range": f"bytes={len(CONTENT)}-"})[0], 416)
        for validator, status in ((etag, 206), ('"other"', 200)):
            answer = self.client.request("GET", self.url, None, {"Range": "bytes=5-", "If-Range": validator})
            self.assertEqual(answer[0], status, validator)
        status, headers, body = self.client.request("HEAD", self.url)
        self.assertEqual((status, body, int(headers["content-length"])), (200, b"", len(CONTENT)))

    def test_the_curl_program_resumes_a_download(self):
        target = self.tree.folder / "download"
        target.write_bytes(CONTENT[:777])
        config = f'user = "{AGENT_NAME}:{PASSWORD}"\n'
        agent = self.tree.relays[0]
        subprocess.run(["curl", "-sS", "--fail", "--digest", "-K", "-", "-C", "-", "-o", target,
                        f"http://{agent.address}:{agent.port}{self.url}"], input=config, text=True, check=True,
                       timeout=30)
        self.assertEqual(target.read_bytes(), CONTENT)

    def test_action_calls(self):
        status, result, body = self.client.action("IdentityGetGUID", "")
        self.assertEqual((status, result), (200, 0))
        self.assertIn(self.tree.relays[0].identity()["GUID"].encode(), body)
        self.assertEqual(self.client.action("NoSuchAction", "")[0], 404)
        for kind, text in (("application/json", "{"), ("application/xml", "<Container>"),
                           ("application/xml", "<!DOCTYPE x><Container/>")):
            answer = self.client.request("POST", "/Action/IdentityGetGUID", text, {"Content-Type": kind})
            self.assertEqual(answer[0], 400, text)

    def test_only_the_published_folders_are_served(self):
        for target in ("/FileStore/../../config/Agent.ini", "/FileStore/%2e%2e/%2e%2e/config/Agent.ini",
                       "/FileStore/downstream/..%2f..%2f..%2f..%2fconfig/Agent.ini", "/FileStore/downstream//etc/passwd",
                       "//etc/passwd", "/config/Agent.ini", "/FileStore/downstream/Road", "/FileStore%00/x"):
            status, _, body = self.client.request("GET", target)
            self.assertIn(status, (400, 403, 404), target)
            self.assertNotIn(PASSWORD.encode(), body)
        store = self.tree.relays[0].data / "FileStore"
        (store / "Upstream.sqlite.damaged-20260101T000000Z").write_bytes(b"moved aside")
        for path in store.glob("*.sqlite*"):
            self.assertIn(self.client.request("GET", f"/FileStore/{path.name}")[0], (403, 404), path.name)

    def test_put_goes_to_writable_aliases_only(self):
        status = self.client.request("PUT", "/FileStore/downstream/Road/label/x/put.bin", b"x")[0]
        self.assertIn(status, (403, 404, 405))
        self.assertEqual(list(self.tree.relays[0].data.rglob("put.bin")), [])

    def test_an_offer_from_a_stranger_is_dropped(self):
        """Result 0, but nothing is recorded: only the parent's address is trusted."""
        stranger = self.tree.master.address.rsplit(".", 1)[0] + ".200"
        offer = self.offer("stranger.bin")
        before = self.tree.relays[0].stored_files()
        answer = DigestClient(self.tree.relays[0], source=stranger).action("FileStoreReceiveFile", offer)
        self.assertEqual(answer[:2], (200, 0))
        self.assertEqual(self.tree.relays[0].stored_files(), before)
        self.assertIn(f"Receiving downstream remote file from a relay ({stranger}) which is not ours.",
                      self.tree.relays[0].log())

    def test_hostile_keys_and_local_paths_are_refused(self):
        parent = DigestClient(self.tree.relays[0], source=self.tree.master.address)
        before = self.tree.relays[0].stored_files()
        for name in ("..", "a/b", "../../x", "a\\\\b", "a\\u0001b", "x" * 300):
            self.assertEqual(parent.action("FileStoreReceiveFile", self.offer(name))[:2], (200, 1), name)
        self.assertEqual(parent.action("FileStoreReceiveFile", self.offer("x", kind="O'Neill"))[:2], (200, 1))
        local = '{"FileType":"T","FileLabel":"L","FileName":"n","FileChecksum":"c","FilePath":"/etc/passwd"}'
        self.assertEqual(parent.action("FileStoreReceiveFile", local)[:2], (200, 1))
        self.assertEqual(self.tree.relays[0].stored_files(), before)

    def offer(self, name, kind="Road"):
        return ('{"FileType":"%s","FileLabel":"label","FileName":"%s","FileChecksum":"%s","FileSize":10,'
                '"FileURL":"/FileStore/downstream/x"}' % (kind, name, "0" * 32))


if __name__ == "__main__":
    unittest.main()
