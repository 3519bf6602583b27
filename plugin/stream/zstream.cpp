// Placeholder until the streaming classes land.
