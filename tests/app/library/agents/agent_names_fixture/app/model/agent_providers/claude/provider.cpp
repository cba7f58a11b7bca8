// The agent's own folder may name it.
AIProviderKind kind() { return AIProviderKind::claude; }
