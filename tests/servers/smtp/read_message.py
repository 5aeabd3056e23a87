#!/usr/bin/python3
"""Reads a message file with Python's email package and prints what the tests compare, as JSON:
headers (name -> list of decoded values, in order), the part tree, and each leaf's decoded payload."""
import base64
import email
import email.policy
import json
import sys


def leaf(part):
    out = {
        "type": part.get_content_type(),
        "params": {k: v for k, v in part.get_params() or []},
        "cte": part.get("Content-Transfer-Encoding", "7bit"),
        "disposition": part.get_content_disposition(),
        "filename": part.get_filename(),
    }
    raw = part.get_payload(decode=True) or b""
    if part.get_content_maintype() == "text" and part.get_content_disposition() != "attachment":
        out["text"] = raw.decode(part.get_content_charset() or "ascii")
    else:
        out["base64"] = base64.b64encode(raw).decode()
    return out


def tree(part):
    if part.is_multipart():
        return {"type": part.get_content_type(), "parts": [tree(p) for p in part.get_payload()]}
    return leaf(part)


def main():
    data = open(sys.argv[1], "rb").read()
    msg = email.message_from_bytes(data, policy=email.policy.default)
    headers = []
    for name, value in msg.items():
        headers.append([name, str(value)])
    print(json.dumps({"headers": headers, "defects": [str(d) for d in msg.defects], "body": tree(msg)}))


if __name__ == "__main__":
    main()
