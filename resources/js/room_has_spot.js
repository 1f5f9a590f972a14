return !!Q('[data-role="bet-spot-Player"]');
