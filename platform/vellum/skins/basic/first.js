// Runs first: the order so far.
var order = ["first"];
