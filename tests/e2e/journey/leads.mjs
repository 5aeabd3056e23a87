// Filled in by its part of the road: HOSTS, routes(ctx), the step functions, cleanup(ctx).
export {};
