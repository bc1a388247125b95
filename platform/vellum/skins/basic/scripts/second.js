// Runs second, after first.js's global code.
order.push("second");
host.log(order.join(" "));
host.quit(0);
