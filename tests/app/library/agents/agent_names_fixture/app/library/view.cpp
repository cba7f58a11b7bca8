// A view that branches on one agent, as the check must refuse.
bool startsInCowork(AIProviderKind provider) { return provider == AIProviderKind::claude; }
