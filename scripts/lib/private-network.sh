# Shared by the end-to-end test and scripts/try-without-device: a private network of two
# network namespaces, "${tag}dev" holding the device's access-point address 192.168.4.1 and
# "${tag}pc" holding the computer's 192.168.4.2, joined by one veth link. Nothing in it can
# reach the machine's own network. Needs root.

# private_network_up TAG
private_network_up() {
    local tag=$1
    ip netns add "${tag}dev"
    ip netns add "${tag}pc"
    ip link add "${tag}a" type veth peer name "${tag}b"
    ip link set "${tag}a" netns "${tag}dev"
    ip link set "${tag}b" netns "${tag}pc"
    ip -n "${tag}dev" addr add 192.168.4.1/24 dev "${tag}a"
    ip -n "${tag}pc" addr add 192.168.4.2/24 dev "${tag}b"
    ip -n "${tag}dev" link set lo up
    ip -n "${tag}pc" link set lo up
    ip -n "${tag}dev" link set "${tag}a" up
    ip -n "${tag}pc" link set "${tag}b" up
    # The limited broadcast leaves by the default route; here that is the private link.
    ip -n "${tag}pc" route add default dev "${tag}b"
}

# private_network_down TAG: removes both namespaces (and so the link); quiet when absent.
private_network_down() {
    ip netns del "$1dev" 2>/dev/null || true
    ip netns del "$1pc" 2>/dev/null || true
}
