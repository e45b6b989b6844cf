#!/usr/bin/env python3
"""Writes models.json beside this script: the request and answer models of the
version-3.0 actions listed in actions.txt, taken from the cloud SDK's models
(by default ../shared/cloud-models/models.json beside the repository), with
only the record types those actions reach. The test stand-in checks every
request it receives and every answer a test scripts against this file, so a
fresh clone tests without the SDK's models.

Run it again after adding a line to actions.txt:

    python3 tests/support/cloud_models/extract.py [path/to/models.json]

Actions the cloud has retired drop out of the SDK's models while the service
may still call them for clouds that keep them; their models are kept below, as
the cloud's published API gave them. Where one record type serves several
actions, the SDK marks a field required if any of them needs it; the cloud's
published API takes less for the actions listed in RELAXED, which get their own
copy of the record type with those fields optional.
"""
import json
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
DEFAULT_SOURCE = HERE.parents[2].parent / "shared" / "cloud-models" / "models.json"

# service -> action -> (request struct, answer struct, structs of their own).
RETIRED = {
    "cdb": {
        "InitDBInstances": {
            "note": "retired by the cloud on 2023-06-19; kept from its published API",
            "structs": {
                "InitDBInstancesRequest": {"fields": {
                    "InstanceIds": {"type": "array", "items": {"type": "string"}, "required": True},
                    "NewPassword": {"type": "string", "required": False},
                    "Parameters": {"type": "array", "items": {"type": "object", "ref": "ParamInfo"}, "required": False},
                    "Vport": {"type": "number", "required": False},
                }},
                "InitDBInstancesResponse": {"fields": {
                    "AsyncRequestIds": {"type": "array", "items": {"type": "string"}, "required": False},
                    "RequestId": {"type": "string", "required": False},
                }},
            },
        },
    },
}


# (service, action) -> {record type: [fields the action does not need]}.
RELAXED = {
    # A route is removed by its RouteId alone.
    ("vpc", "DeleteRoutes"): {"Route": ["DestinationCidrBlock", "GatewayType", "GatewayId"]},
}


def relax(service, action, request, structs):
    """Gives the action a request type whose record types are relaxed; returns its name."""
    relaxed = RELAXED.get((service, action))
    if not relaxed:
        return request
    def own(name):
        return f"{name}@{action}"
    def copy(name):
        struct = json.loads(json.dumps(structs[name]))
        for field in struct["fields"].values():
            for typ in (field, field.get("items", {})):
                if typ.get("ref") in relaxed:
                    typ["ref"] = own(typ["ref"])
        for field_name in relaxed.get(name, []):
            struct["fields"][field_name]["required"] = False
        return struct
    for name in relaxed:
        structs[own(name)] = copy(name)
    structs[own(request)] = copy(request)
    return own(request)


def read_actions(path):
    wanted = {}
    for number, line in enumerate(path.read_text().splitlines(), 1):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        parts = line.split()
        if len(parts) != 2:
            sys.exit(f"{path}:{number}: expected 'service Action', got {line!r}")
        wanted.setdefault(parts[0], set()).add(parts[1])
    return wanted


def refs_of(struct):
    for field in struct["fields"].values():
        for typ in (field, field.get("items", {})):
            if "ref" in typ:
                yield typ["ref"]


def extract_service(name, versions, actions):
    if len(versions) != 1:
        sys.exit(f"service {name}: expected one API version, found {sorted(versions)}")
    version, model = next(iter(versions.items()))
    structs = dict(model["structs"])
    out_actions = {}
    for action in sorted(actions):
        retired = RETIRED.get(name, {}).get(action)
        if action in model["actions"]:
            entry = model["actions"][action]
            out_actions[action] = {"request": relax(name, action, entry["request"], structs),
                                   "response": entry["response"]}
        elif retired:
            structs.update(retired["structs"])
            out_actions[action] = {"request": action + "Request", "response": action + "Response",
                                   "note": retired["note"]}
        else:
            sys.exit(f"{name} {action}: no such action in the SDK's models")
    reached = {}
    pending = [n for a in out_actions.values() for n in (a["request"], a["response"])]
    while pending:
        struct_name = pending.pop()
        if struct_name in reached:
            continue
        if struct_name not in structs:
            sys.exit(f"{name}: record type {struct_name} is not in the models")
        reached[struct_name] = structs[struct_name]
        pending.extend(refs_of(structs[struct_name]))
    return {"version": version, "endpoint": model["endpoint"], "actions": out_actions,
            "structs": dict(sorted(reached.items()))}


def dump(doc):
    # One action and one record type a line: small diffs when a call is added.
    lines = ["{", f' "source": {json.dumps(doc["source"])},', ' "services": {']
    services = list(doc["services"].items())
    for i, (name, service) in enumerate(services):
        lines.append(f'  {json.dumps(name)}: {{')
        lines.append(f'   "version": {json.dumps(service["version"])}, "endpoint": {json.dumps(service["endpoint"])},')
        for key in ("actions", "structs"):
            items = list(service[key].items())
            lines.append(f'   "{key}": {{')
            for j, (item, value) in enumerate(items):
                comma = "," if j + 1 < len(items) else ""
                lines.append(f'    {json.dumps(item)}: {json.dumps(value, separators=(",", ":"))}{comma}')
            lines.append("   }" + ("," if key == "actions" else ""))
        lines.append("  }" + ("," if i + 1 < len(services) else ""))
    lines += [" }", "}"]
    return "\n".join(lines) + "\n"


def main():
    source = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else DEFAULT_SOURCE
    models = json.loads(source.read_text())
    wanted = read_actions(HERE / "actions.txt")
    services = {}
    for name in sorted(wanted):
        if name not in models["services"]:
            sys.exit(f"service {name}: not in the SDK's models")
        services[name] = extract_service(name, models["services"][name], wanted[name])
    (HERE / "models.json").write_text(dump({"source": models["source"], "services": services}))


if __name__ == "__main__":
    main()
