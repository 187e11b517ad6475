// removed once the first facility lands
